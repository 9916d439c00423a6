#include "base/sanitize.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace nimbrel::base {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when invalid.
std::size_t decode(std::string_view text, std::size_t i, std::uint32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = b(i);
    std::size_t n = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Calls on_char(code point, its bytes) for each character of text, with U+FFFD for each byte
// that starts no valid sequence; stops early when on_char returns false.
template <class OnChar>
void for_each_char(std::string_view text, OnChar on_char) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t cp = 0;
        std::size_t n = decode(text, i, cp);
        bool go_on = n == 0 ? on_char(0xFFFD, kReplacement) : on_char(cp, text.substr(i, n));
        if (!go_on) return;
        i += n == 0 ? 1 : n;
    }
}

std::string sanitize(std::string_view text, std::size_t max_bytes, bool keep_line_feed) {
    std::string out;
    out.reserve(text.size() < max_bytes ? text.size() : max_bytes + 4);
    for_each_char(text, [&](std::uint32_t cp, std::string_view bytes) {
        bool control = cp <= 0x1F || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
        if (control && !(keep_line_feed && cp == 0x0A)) {
            out += ' ';
        } else {
            out += bytes;
        }
        // Enough bytes gathered: the rest cannot survive the cut.
        return out.size() <= max_bytes + 4;
    });
    return std::string(utf8_prefix(out, max_bytes));
}

}  // namespace

std::string escape_control_characters(std::string_view text, std::size_t max_bytes, bool& complete) {
    std::string out;
    out.reserve(std::min(text.size(), max_bytes));
    complete = true;
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t cp = 0;
        const std::size_t n = decode(text, i, cp);
        char escape[8] = {0};
        std::string_view piece;
        if (n == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
            piece = escape;
        } else if (cp == '\n') {
            piece = "\\n";
        } else if (cp == '\r') {
            piece = "\\r";
        } else if (cp == '\t') {
            piece = "\\t";
        } else if (cp <= 0x1F || cp == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(cp));
            piece = escape;
        } else if (cp >= 0x80 && cp <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
            piece = escape;
        } else {
            piece = text.substr(i, n);
        }
        if (out.size() + piece.size() > max_bytes) {
            complete = false;
            break;
        }
        out += piece;
        i += n == 0 ? 1 : n;
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t cut = max_bytes;
    // Move back over continuation bytes to the start of the character the cut falls in.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_char(text, [&](std::uint32_t, std::string_view bytes) {
        out += bytes;
        return true;
    });
    return out;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        std::size_t n = decode(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string sanitize_single_line(std::string_view text, std::size_t max_bytes) {
    return sanitize(text, max_bytes, false);
}

std::string sanitize_multi_line(std::string_view text, std::size_t max_bytes) {
    return sanitize(text, max_bytes, true);
}

std::string mark_continuation_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        out += c;
        if (c == '\n') out += "  | ";
    }
    return out;
}

}  // namespace nimbrel::base
