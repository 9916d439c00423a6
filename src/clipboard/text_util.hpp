#pragma once
#include <cstdint>
#include <string_view>

namespace nimbrel::clipboard {

// The Unicode White_Space property.
bool is_unicode_space(std::uint32_t c);

// Decodes the UTF-8 character at i (i < s.size()); its length, at least 1. Bytes that are not
// valid UTF-8 give some code point and never read past the end.
std::size_t utf8_char_at(std::string_view s, std::size_t i, std::uint32_t& cp);

// The length in bytes of the Unicode whitespace the text starts with.
std::size_t leading_unicode_space(std::string_view s);

// The text without leading and trailing Unicode whitespace.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace nimbrel::clipboard
