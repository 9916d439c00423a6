#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/capture_buffer_count.hpp"
#include "base/result.hpp"

namespace nimbrel::base {

// Pictures above this many pixels are refused before decoding: any application or imported file
// controls the header, and a forged one would otherwise make us allocate gigabytes.
inline constexpr std::uint64_t kMaxImagePixels = 67'108'864;

// PNG of 8-bit RGBA pixels with fast compression and a filter chosen per row. No value when the
// buffer is shorter than width x height x 4 bytes (or that size overflows) or encoding fails;
// extra bytes are ignored.
std::optional<std::vector<std::uint8_t>> encode_rgba_png(std::uint32_t width, std::uint32_t height,
                                                         std::span<const std::uint8_t> rgba);

// The same with the filter switched off on every row, for screen grabs where speed matters more
// than size.
std::optional<std::vector<std::uint8_t>> encode_rgba_png_unfiltered(std::uint32_t width, std::uint32_t height,
                                                                    std::span<const std::uint8_t> rgba);

// As encode_rgba_png, but a picture whose every pixel is opaque is written without its alpha
// channel (an RGB PNG, about a quarter smaller).
std::optional<std::vector<std::uint8_t>> encode_rgba_png_opaque_as_rgb(std::uint32_t width, std::uint32_t height,
                                                                       std::span<const std::uint8_t> rgba);

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Reads the signature and the IHDR chunk only; no value when the bytes are not a PNG.
std::optional<PngHeader> read_png_header(std::span<const std::uint8_t> bytes);

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width x height x 4
    base::CaptureBufferMark mark{};
};

// Decodes a PNG to 8-bit RGBA. The header is checked first and pictures above max_pixels are
// refused without decoding.
base::Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels = kMaxImagePixels);

}  // namespace nimbrel::base
