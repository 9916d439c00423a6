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

// What the bitmap header says about the picture.
struct DibHeader {
    std::uint32_t header_size = 0;
    std::int32_t width = 0;
    std::uint64_t rows = 0;
    bool bottom_up = false;
    std::uint16_t bpp = 0;
    std::uint32_t compression = 0;
    std::uint64_t colours_used = 0;
};

std::optional<DibHeader> read_dib_header(std::span<const std::uint8_t> data) {
    if (data.size() < 4) return std::nullopt;
    DibHeader h;
    h.header_size = u32_at(data, 0);
    if (h.header_size != 40 && h.header_size != 52 && h.header_size != 56 && h.header_size != 108 &&
        h.header_size != 124) {
        return std::nullopt;
    }
    if (data.size() < h.header_size) return std::nullopt;

    h.width = i32_at(data, 4);
    const std::int32_t height = i32_at(data, 8);
    if (h.width < 1) return std::nullopt;
    if (height == 0 || height == std::numeric_limits<std::int32_t>::min()) return std::nullopt;
    h.rows = height < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height))
                        : static_cast<std::uint64_t>(height);
    h.bottom_up = height > 0;

    h.bpp = u16_at(data, 14);
    if (h.bpp != 16 && h.bpp != 24 && h.bpp != 32) return std::nullopt;
    h.compression = u32_at(data, 16);
    if (h.compression != 0 && h.compression != 3) return std::nullopt;
    h.colours_used = u32_at(data, 32);
    if (h.colours_used > kMaxColourTableEntries) return std::nullopt;
    return h;
}

// The channel masks, and the bytes between the header and the colour table (the masks of a
// 40-byte header with bit fields).
struct DibMasks {
    std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;
    std::uint64_t skipped = 0;
};

std::optional<DibMasks> read_dib_masks(std::span<const std::uint8_t> data, const DibHeader& h) {
    DibMasks m;
    auto default_masks = [&] {
        if (h.bpp == 16) {
            m.red = 0x7C00, m.green = 0x03E0, m.blue = 0x001F, m.alpha = 0;
        } else {
            m.red = 0xFF0000, m.green = 0xFF00, m.blue = 0xFF;
            m.alpha = h.bpp == 32 ? 0xFF000000u : 0;
        }
    };
    if (h.compression == 0) {
        default_masks();
        return m;
    }
    if (data.size() < 52) return std::nullopt;
    m.red = u32_at(data, 40);
    m.green = u32_at(data, 44);
    m.blue = u32_at(data, 48);
    m.alpha = h.header_size >= 56 ? u32_at(data, 52) : 0;
    if (h.header_size == 40) m.skipped = 12;
    if (m.red == 0 && m.green == 0 && m.blue == 0) {
        if (h.bpp == 24) return std::nullopt;
        default_masks();
    }
    return m;
}

// Copies the rows top first into RGBA; true when any pixel has a non-zero alpha.
bool copy_dib_pixels(const std::uint8_t* pixels, std::uint64_t stride, const DibHeader& h, const DibMasks& m,
                     std::uint8_t* out) {
    const Channel r(m.red), g(m.green), b(m.blue), a(m.alpha);
    const std::uint64_t bytes_per_pixel = h.bpp / 8;
    bool any_alpha = false;
    // The usual layout (blue, green, red bytes, then alpha) is a plain byte shuffle.
    const bool plain_bgr = m.red == 0xFF0000 && m.green == 0xFF00 && m.blue == 0xFF && h.bpp >= 24;
    const bool plain_alpha = h.bpp == 32 && (m.alpha == 0xFF000000u || m.alpha == 0);
    for (std::uint64_t y = 0; y < h.rows; ++y) {
        const std::uint64_t source_row = h.bottom_up ? h.rows - 1 - y : y;
        const std::uint8_t* row = pixels + source_row * stride;
        if (plain_bgr && (h.bpp == 24 || plain_alpha)) {
            const bool has_alpha = h.bpp == 32 && m.alpha != 0;
            std::uint8_t seen = 0;
            for (std::int32_t x = 0; x < h.width; ++x) {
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
        for (std::int32_t x = 0; x < h.width; ++x) {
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
    return any_alpha;
}

}  // namespace

std::optional<base::RgbaImage> decode_dib(std::span<const std::uint8_t> data) {
    auto header = read_dib_header(data);
    if (!header) return std::nullopt;
    auto masks = read_dib_masks(data, *header);
    if (!masks) return std::nullopt;

    const std::uint64_t bytes_per_pixel = header->bpp / 8;
    const std::uint64_t stride = (bytes_per_pixel * static_cast<std::uint64_t>(header->width) + 3) / 4 * 4;
    const std::uint64_t start = header->header_size + masks->skipped + header->colours_used * 4;
    // rows is at most 2^31 and stride below 2^33, so the product stays below 2^64; the sum is
    // checked against the data without adding to it.
    const std::uint64_t pixel_bytes = header->rows * stride;
    if (start > data.size() || pixel_bytes > data.size() - start) return std::nullopt;
    const std::uint64_t pixels = static_cast<std::uint64_t>(header->width) * header->rows;
    if (pixels > base::kMaxImagePixels) return std::nullopt;

    base::RgbaImage image;
    image.width = static_cast<std::uint32_t>(header->width);
    image.height = static_cast<std::uint32_t>(header->rows);
    image.pixels.resize(static_cast<std::size_t>(pixels) * 4);
    const bool any_alpha = copy_dib_pixels(data.data() + start, stride, *header, *masks, image.pixels.data());
    // A picture whose alpha is zero throughout carries no alpha at all: it is opaque.
    if (!any_alpha) {
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    }
    return image;
}

}  // namespace nimbrel::clipboard
