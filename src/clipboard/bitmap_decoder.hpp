#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "base/png_codec.hpp"

namespace nimbrel::clipboard {

// Decodes a device-independent bitmap as the clipboard carries it (a BITMAPINFOHEADER or one of
// its larger successors, an optional colour table, then the pixel rows) with 16, 24 or 32 bits per
// pixel, uncompressed or with channel masks, to RGBA rows top row first. Pictures without any
// alpha come out opaque. No value when the data is malformed, truncated or above the pixel cap;
// any application controls these bytes, so every size is checked before it is used.
std::optional<base::RgbaImage> decode_dib(std::span<const std::uint8_t> data);

}  // namespace nimbrel::clipboard
