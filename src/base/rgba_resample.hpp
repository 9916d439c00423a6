#pragma once
#include <cstdint>
#include <optional>

#include "base/png_codec.hpp"

namespace nimbrel::base {

// Scales an 8-bit RGBA picture to exactly width x height with a triangle filter (1 - |x|) whose
// support widens with the shrink factor of each axis (it stays 1 on an axis that grows), so that
// every source pixel counts when a picture becomes smaller. Pixels beyond the edges repeat the
// edge; colours are weighted by alpha, so that transparent pixels do not darken what they border.
// Works in two passes, one row of the source at a time, for any size and shape up to the pixel
// cap. No value when a size is 0 or the source has fewer pixels than its size says.
std::optional<RgbaImage> resample_rgba_triangle(const RgbaImage& source, std::uint32_t width, std::uint32_t height);

}  // namespace nimbrel::base
