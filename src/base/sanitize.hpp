#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace nimbrel::base {

// Cleaners for every text that arrives from a page and is logged or stored. Control characters
// (U+0000-U+001F, U+007F, U+0080-U+009F) become blanks; the result is cut to the byte limit
// without splitting a character. Invalid UTF-8 bytes become U+FFFD first.
std::string sanitize_single_line(std::string_view text, std::size_t max_bytes);
// The same, but line feeds stay.
std::string sanitize_multi_line(std::string_view text, std::size_t max_bytes);

// Prefixes each continuation line of page text with "  | " so no page line can pass for a
// log line of its own.
std::string mark_continuation_lines(std::string_view text);

// The text with every control character written as an escape: "\n", "\r", "\t", "\x1b" for
// the others below U+0020 and U+007F, "\u009b" for U+0080-U+009F; a byte that starts no UTF-8
// character becomes "\xff". At most max_bytes of that, never splitting an escape or a
// character; complete says whether all of the text fit.
std::string escape_control_characters(std::string_view text, std::size_t max_bytes, bool& complete);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string to_valid_utf8(std::string_view text);
// True when to_valid_utf8 would change nothing; copies nothing.
bool is_valid_utf8(std::string_view text);
// The longest prefix of at most max_bytes that does not split a UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace nimbrel::base
