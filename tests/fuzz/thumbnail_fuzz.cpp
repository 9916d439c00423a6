// Draws a picture's size (each side from 1 to 16,384, so from 16,384 x 1 to 1 x 16,384), makes its
// pixels and scales it as the card pictures are made: to its thumbnail's size or to a size drawn
// freely, and small ones also through the whole PNG road. The result has exactly the size asked
// for, a plain colour stays that colour, an opaque picture stays opaque, and no channel leaves the
// range of the source's (the filter only averages).
//
// Input: width - 1 and height - 1 (16-bit little-endian, 14 bits used), a pattern byte, a colour
// (4 bytes), a noise seed (4 bytes), then optionally a target width and height (16-bit each).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/png_codec.hpp"
#include "base/rgba_resample.hpp"
#include "clipboard/clip_thumbnail.hpp"

namespace {

using nimbrel::base::RgbaImage;

// Keeps one run short under the sanitizers (602 x 128 fits); the long side still reaches 16,384.
constexpr std::uint64_t kMaxPixels = 1u << 17;
// Pictures this small also go through PNG encoding, the thumbnail and decoding.
constexpr std::uint64_t kPngRoadPixels = 1u << 14;

std::uint32_t read16(const std::uint8_t* p) { return p[0] | (static_cast<std::uint32_t>(p[1]) << 8); }

struct Range {
    std::array<int, 4> lo = {255, 255, 255, 255};
    std::array<int, 4> hi = {0, 0, 0, 0};
    bool any_visible = false;
};

// Per channel: the alpha range over every pixel, the colour ranges over the pixels that show.
Range range_of(const RgbaImage& image) {
    Range r;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        const std::uint8_t* px = &image.pixels[i];
        r.lo[3] = std::min<int>(r.lo[3], px[3]);
        r.hi[3] = std::max<int>(r.hi[3], px[3]);
        if (px[3] == 0) continue;
        r.any_visible = true;
        for (int k = 0; k < 3; ++k) {
            r.lo[k] = std::min<int>(r.lo[k], px[k]);
            r.hi[k] = std::max<int>(r.hi[k], px[k]);
        }
    }
    return r;
}

void check_scaled(const RgbaImage& source, const Range& in, std::uint32_t w, std::uint32_t h) {
    auto out = nimbrel::base::resample_rgba_triangle(source, w, h);
    if (!out || out->width != w || out->height != h) __builtin_trap();
    if (out->pixels.size() != static_cast<std::size_t>(w) * h * 4) __builtin_trap();
    const Range got = range_of(*out);
    if (got.lo[3] < in.lo[3] || got.hi[3] > in.hi[3]) __builtin_trap();
    for (int k = 0; k < 3; ++k) {
        if (!got.any_visible) break;
        if (!in.any_visible || got.lo[k] < in.lo[k] || got.hi[k] > in.hi[k]) __builtin_trap();
    }
}

void check_png_road(const RgbaImage& source) {
    auto png = nimbrel::base::encode_rgba_png(source.width, source.height, source.pixels);
    if (!png) __builtin_trap();
    auto thumb = nimbrel::clipboard::thumbnail_png(*png);
    if (!thumb) __builtin_trap();
    auto header = nimbrel::base::read_png_header(*thumb);
    const auto expected = nimbrel::clipboard::thumbnail_size(source.width, source.height);
    const bool fits = source.width <= nimbrel::clipboard::kThumbnailMaxSide &&
                      source.height <= nimbrel::clipboard::kThumbnailMaxSide;
    if (fits ? *thumb != *png : (!header || header->width != expected.width || header->height != expected.height)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 13) return 0;
    std::uint32_t w = (read16(data) & 0x3FFF) + 1;
    std::uint32_t h = (read16(data + 2) & 0x3FFF) + 1;
    if (static_cast<std::uint64_t>(w) * h > kMaxPixels) h = std::max<std::uint32_t>(1, kMaxPixels / w);
    const std::uint8_t pattern = data[4];
    const std::array<std::uint8_t, 4> colour = {data[5], data[6], data[7], data[8]};
    std::uint32_t state = (data[9] | (data[10] << 8) | (data[11] << 16) | (static_cast<std::uint32_t>(data[12]) << 24)) | 1;

    RgbaImage source{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (std::size_t i = 0; i < source.pixels.size(); i += 4) {
        std::uint8_t* px = &source.pixels[i];
        switch (pattern % 4) {
            case 0: std::copy(colour.begin(), colour.end(), px); break;
            case 1:
            case 2:
                for (int k = 0; k < 4; ++k) {
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    px[k] = static_cast<std::uint8_t>(state);
                }
                if (pattern % 4 == 2) px[3] = 255;
                break;
            default: {
                // Stripes of the colour and of transparent black, a pixel or more wide.
                const std::size_t x = (i / 4) % w, y = (i / 4) / w;
                if (((x >> (pattern >> 4)) + (y >> (pattern >> 4))) % 2 == 0) std::copy(colour.begin(), colour.end(), px);
            }
        }
    }
    const Range in = range_of(source);

    const auto thumb = nimbrel::clipboard::thumbnail_size(w, h);
    if (thumb.width == 0 || thumb.height == 0 || thumb.width > nimbrel::clipboard::kThumbnailMaxSide ||
        thumb.height > nimbrel::clipboard::kThumbnailMaxSide) {
        __builtin_trap();
    }
    check_scaled(source, in, thumb.width, thumb.height);
    if (size >= 17) {
        // Any other size, growing as well as shrinking.
        check_scaled(source, in, (read16(data + 13) % std::min<std::uint32_t>(2 * w, 2048)) + 1,
                     (read16(data + 15) % std::min<std::uint32_t>(2 * h, 2048)) + 1);
    }
    if (static_cast<std::uint64_t>(w) * h <= kPngRoadPixels) check_png_road(source);
    return 0;
}
