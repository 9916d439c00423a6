#include "clipboard/bitmap_decoder.hpp"

#include <bit>
#include <limits>

namespace nimbrel::clipboard {
namespace {

std::uint32_t u32_at(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
           (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}
std::int32_t i32_at(std::span<const std::uint8_t> d, std::size_t at) { return static_cast<std::int32_t>(u32_at(d, at)); }
std::uint16_t u16_at(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

// A colour table in front of 16-, 24- and 32-bit pixels only speeds up palette displays and never
// has more entries than a palette; a larger count is forged.
constexpr std::uint64_t kMaxColourTableEntries = 256;

// One channel: where its mask sits and how wide its range is. A zero mask means the channel is
// absent and reads as 0.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint64_t max = 0;

    explicit Channel(std::uint32_t m) : mask(m) {
        if (m != 0) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    std::uint8_t read(std::uint32_t v) const {
        if (max == 0) return 0;
        // Byte-wide channels, by far the most common, need no scaling.
        if (max == 255) return static_cast<std::uint8_t>((v & mask) >> shift);
        return static_cast<std::uint8_t>(((v & mask) >> shift) * 255 / max);
    }
};

}  // namespace

std::optional<capture::RgbaImage> decode_dib(std::span<const std::uint8_t> data) {
    if (data.size() < 4) return std::nullopt;
    const std::uint32_t header_size = u32_at(data, 0);
    if (header_size != 40 && header_size != 52 && header_size != 56 && header_size != 108 && header_size != 124) {
        return std::nullopt;
    }
    if (data.size() < header_size) return std::nullopt;

    const std::int32_t width = i32_at(data, 4);
    const std::int32_t height = i32_at(data, 8);
    if (width < 1) return std::nullopt;
    if (height == 0 || height == std::numeric_limits<std::int32_t>::min()) return std::nullopt;
    const std::uint64_t rows = height < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height))
                                          : static_cast<std::uint64_t>(height);
    const bool bottom_up = height > 0;

    const std::uint16_t bpp = u16_at(data, 14);
    if (bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;
    const std::uint32_t compression = u32_at(data, 16);
    if (compression != 0 && compression != 3) return std::nullopt;
    const std::uint64_t colours_used = u32_at(data, 32);
    if (colours_used > kMaxColourTableEntries) return std::nullopt;

    std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;
    std::uint64_t skipped = 0;
    auto default_masks = [&] {
        if (bpp == 16) {
            red = 0x7C00, green = 0x03E0, blue = 0x001F, alpha = 0;
        } else {
            red = 0xFF0000, green = 0xFF00, blue = 0xFF;
            alpha = bpp == 32 ? 0xFF000000u : 0;
        }
    };
    if (compression == 0) {
        default_masks();
    } else {
        if (data.size() < 52) return std::nullopt;
        red = u32_at(data, 40);
        green = u32_at(data, 44);
        blue = u32_at(data, 48);
        alpha = header_size >= 56 ? u32_at(data, 52) : 0;
        if (header_size == 40) skipped = 12;
        if (red == 0 && green == 0 && blue == 0) {
            if (bpp == 24) return std::nullopt;
            default_masks();
        }
    }

    const std::uint64_t bytes_per_pixel = bpp / 8;
    const std::uint64_t stride = (bytes_per_pixel * static_cast<std::uint64_t>(width) + 3) / 4 * 4;
    const std::uint64_t start = header_size + skipped + colours_used * 4;
    // rows is at most 2^31 and stride below 2^33, so the product stays below 2^64; the sum is
    // checked against the data without adding to it.
    const std::uint64_t pixel_bytes = rows * stride;
    if (start > data.size() || pixel_bytes > data.size() - start) return std::nullopt;
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * rows;
    if (pixels > capture::kMaxImagePixels) return std::nullopt;

    const Channel r(red), g(green), b(blue), a(alpha);
    capture::RgbaImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(rows);
    image.pixels.resize(static_cast<std::size_t>(pixels) * 4);

    bool any_alpha = false;
    std::uint8_t* out = image.pixels.data();
    // The usual layout (blue, green, red bytes, then alpha) is a plain byte shuffle.
    const bool plain_bgr = red == 0xFF0000 && green == 0xFF00 && blue == 0xFF && bpp >= 24;
    const bool plain_alpha = bpp == 32 && (alpha == 0xFF000000u || alpha == 0);
    for (std::uint64_t y = 0; y < rows; ++y) {
        const std::uint64_t source_row = bottom_up ? rows - 1 - y : y;
        const std::uint8_t* row = data.data() + start + source_row * stride;
        if (plain_bgr && (bpp == 24 || plain_alpha)) {
            const bool has_alpha = bpp == 32 && alpha != 0;
            std::uint8_t seen = 0;
            for (std::int32_t x = 0; x < width; ++x) {
                const std::uint8_t* p = row + static_cast<std::uint64_t>(x) * bytes_per_pixel;
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                out[3] = has_alpha ? p[3] : 0;
                seen |= out[3];
                out += 4;
            }
            any_alpha = any_alpha || seen != 0;
            continue;
        }
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + static_cast<std::uint64_t>(x) * bytes_per_pixel;
            std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
            if (bytes_per_pixel >= 3) v |= static_cast<std::uint32_t>(p[2]) << 16;
            if (bytes_per_pixel == 4) v |= static_cast<std::uint32_t>(p[3]) << 24;
            out[0] = r.read(v);
            out[1] = g.read(v);
            out[2] = b.read(v);
            out[3] = a.read(v);
            any_alpha = any_alpha || out[3] != 0;
            out += 4;
        }
    }
    if (!any_alpha) {
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    }
    return image;
}

}  // namespace nimbrel::clipboard
