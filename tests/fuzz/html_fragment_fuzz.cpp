// Feeds arbitrary bytes to the HTML fragment cut, as clipboard HTML data and as decoded text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clipboard/html_fragment.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = nimbrel::clipboard::html_text_from_bytes({data, size});
    auto cut = nimbrel::clipboard::cut_html_fragment(text);
    // A cut is always a piece of the text it came from.
    if (cut && text.find(*cut) == std::string::npos) __builtin_trap();
    (void)nimbrel::clipboard::cut_html_fragment(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
