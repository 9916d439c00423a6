#include "clipboard/clip_thumbnail.hpp"

#include <algorithm>
#include <cmath>

#include "base/png_codec.hpp"
#include "base/rgba_resample.hpp"

namespace nimbrel::clipboard {

ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height) {
    const double ratio = std::min(static_cast<double>(kThumbnailMaxSide) / width,
                                  static_cast<double>(kThumbnailMaxSide) / height);
    const auto scaled = [ratio](std::uint32_t side) {
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(side * ratio)));
    };
    return {scaled(width), scaled(height)};
}

std::optional<std::vector<std::uint8_t>> thumbnail_png(std::span<const std::uint8_t> png) {
    auto header = base::read_png_header(png);
    if (!header || static_cast<std::uint64_t>(header->width) * header->height > base::kMaxImagePixels) {
        return std::nullopt;
    }
    if (header->width <= kThumbnailMaxSide && header->height <= kThumbnailMaxSide) {
        return std::vector<std::uint8_t>(png.begin(), png.end());
    }
    auto image = base::decode_png_rgba(png);
    if (!image) return std::nullopt;
    const auto size = thumbnail_size(image->width, image->height);
    auto small = base::resample_rgba_triangle(*image, size.width, size.height);
    if (!small) return std::nullopt;
    return base::encode_rgba_png(small->width, small->height, small->pixels);
}

}  // namespace nimbrel::clipboard
