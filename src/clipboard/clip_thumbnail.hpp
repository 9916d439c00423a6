#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The small picture an image card shows: the rule for its size and the picture itself.
namespace nimbrel::clipboard {

// Thumbnails fit in this square.
inline constexpr std::uint32_t kThumbnailMaxSide = 480;

struct ThumbnailSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The size of a larger picture's thumbnail: scaled by min(480 / width, 480 / height), each side
// rounded and at least 1.
ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height);

// The thumbnail of a stored picture: the bytes themselves when the picture fits in 480 x 480,
// otherwise an 8-bit RGBA PNG of thumbnail_size() scaled with a triangle filter. The header is
// checked before anything is decoded and pictures above 67,108,864 pixels are refused. No value
// when the bytes are no PNG, too large, cut short or cannot be encoded again.
std::optional<std::vector<std::uint8_t>> thumbnail_png(std::span<const std::uint8_t> png);

}  // namespace nimbrel::clipboard
