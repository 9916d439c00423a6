#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel::clipboard {

// The raw HTML text of clipboard data: the bytes up to the first NUL, decoded as UTF-8 with
// invalid sequences replaced by U+FFFD.
std::string html_text_from_bytes(std::span<const std::uint8_t> bytes);

// Cuts the fragment out of HTML data that starts with a header of byte offsets
// ("StartFragment:<n>" ... "EndFragment:<n>"). Offsets that are not numbers, lie outside the text,
// are out of order or split a character give the whole text; a marker without any value gives no
// HTML at all.
std::optional<std::string> cut_html_fragment(std::string_view raw);

}  // namespace nimbrel::clipboard
