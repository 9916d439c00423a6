#include "clipboard/html_fragment.hpp"

#include <charconv>
#include <cstring>

#include "base/sanitize.hpp"
#include "clipboard/text_util.hpp"

namespace nimbrel::clipboard {
namespace {

// The first whitespace-separated token of the text; empty when there is none.
std::string_view first_token(std::string_view s) {
    s.remove_prefix(leading_unicode_space(s));
    std::size_t i = 0;
    std::uint32_t cp = 0;
    while (i < s.size()) {
        std::size_t n = utf8_char_at(s, i, cp);
        if (is_unicode_space(cp)) break;
        i += n;
    }
    return s.substr(0, i);
}

// An unsigned decimal with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view t) {
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
}

enum class Offset { Found, NoToken, Invalid };

// The value after "<marker>" up to the next colon.
Offset read_offset(std::string_view raw, std::string_view marker, std::uint64_t& value) {
    auto at = raw.find(marker);
    if (at == std::string_view::npos) return Offset::Invalid;
    auto rest = raw.substr(at + marker.size());
    auto colon = rest.find(':');
    if (colon != std::string_view::npos) rest = rest.substr(0, colon);
    auto token = first_token(rest);
    if (token.empty()) return Offset::NoToken;
    auto v = parse_unsigned(token);
    if (!v) return Offset::Invalid;
    value = *v;
    return Offset::Found;
}

bool is_char_boundary(std::string_view s, std::uint64_t at) {
    if (at == 0 || at == s.size()) return true;
    return (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

}  // namespace

std::string html_text_from_bytes(std::span<const std::uint8_t> bytes) {
    const void* nul = std::memchr(bytes.data(), 0, bytes.size());
    std::size_t len = nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes.data())
                                     : bytes.size();
    return base::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), len));
}

std::optional<std::string> cut_html_fragment(std::string_view raw) {
    if (raw.find("StartFragment:") == std::string_view::npos) return std::string(raw);
    std::uint64_t start = 0;
    switch (read_offset(raw, "StartFragment:", start)) {
        case Offset::NoToken: return std::nullopt;
        case Offset::Invalid: return std::string(raw);
        case Offset::Found: break;
    }
    std::uint64_t end = 0;
    switch (read_offset(raw, "EndFragment:", end)) {
        case Offset::NoToken: return std::nullopt;
        case Offset::Invalid: return std::string(raw);
        case Offset::Found: break;
    }
    if (start < end && end <= raw.size() && is_char_boundary(raw, start) && is_char_boundary(raw, end)) {
        return std::string(raw.substr(start, end - start));
    }
    return std::string(raw);
}

}  // namespace nimbrel::clipboard
