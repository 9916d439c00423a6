// Feeds arbitrary bytes to the clipboard bitmap decoder: any application controls them.
#include <cstddef>
#include <cstdint>

#include "clipboard/bitmap_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = nimbrel::clipboard::decode_dib({data, size});
    if (image && image->pixels.size() != static_cast<std::size_t>(image->width) * image->height * 4) __builtin_trap();
    return 0;
}
