// Feeds arbitrary bytes to the PNG header check and to the decoder behind it, with a small pixel
// cap: pictures come from clipboards, import files and the picture cache.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/png_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel::base;
    std::span<const std::uint8_t> bytes(data, size);
    auto header = read_png_header(bytes);
    if (header && (header->width == 0 || header->height == 0)) __builtin_trap();
    constexpr std::uint64_t kCap = 1u << 16;
    auto image = decode_png_rgba(bytes, kCap);
    if (image) {
        if (!header || image->width != header->width || image->height != header->height) __builtin_trap();
        if (static_cast<std::uint64_t>(image->width) * image->height > kCap) __builtin_trap();
        if (image->pixels.size() != static_cast<std::size_t>(image->width) * image->height * 4) __builtin_trap();
    }
    return 0;
}
