// Feeds arbitrary bytes to the HTML-to-text conversion used for clipboards that offer HTML alone.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clipboard/html_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = nimbrel::clipboard::html_to_plain_text(std::string_view(reinterpret_cast<const char*>(data), size));
    // The text is trimmed.
    if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) __builtin_trap();
    return 0;
}
