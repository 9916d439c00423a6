#include "clipboard/text_util.hpp"

namespace nimbrel::clipboard {

bool is_unicode_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t utf8_char_at(std::string_view s, std::size_t i, std::uint32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (n > s.size() - i) n = s.size() - i;
    cp = b & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    return n;
}

std::size_t leading_unicode_space(std::string_view s) {
    std::size_t i = 0;
    std::uint32_t cp = 0;
    while (i < s.size()) {
        std::size_t n = utf8_char_at(s, i, cp);
        if (!is_unicode_space(cp)) break;
        i += n;
    }
    return i;
}

std::string_view trim_unicode_space(std::string_view s) {
    const std::size_t begin = leading_unicode_space(s);
    std::uint32_t cp = 0;
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < s.size()) {
        std::size_t n = utf8_char_at(s, i, cp);
        i += n;
        if (!is_unicode_space(cp)) end = i;
    }
    return s.substr(begin, end - begin);
}

}  // namespace nimbrel::clipboard
