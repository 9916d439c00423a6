#include "base/png_codec.hpp"

#include <spng.h>

#include "base/png_parallel.hpp"

#include <cstring>
#include <memory>

namespace nimbrel::base {
namespace {

struct CtxDeleter {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxDeleter>;

constexpr std::uint64_t kParallelBytes = 8u << 20;

std::optional<std::vector<std::uint8_t>> encode(std::uint32_t width, std::uint32_t height,
                                                std::span<const std::uint8_t> rgba, int filter_choice,
                                                bool drop_alpha = false) {
    if (width == 0 || height == 0) return std::nullopt;
    std::uint64_t needed = static_cast<std::uint64_t>(width) * height;
    if (needed > UINT64_MAX / 4) return std::nullopt;
    needed *= 4;
    if (rgba.size() < needed) return std::nullopt;
    // Large pictures (a 4K screen, a clipboard image) go over several threads.
    if (needed >= kParallelBytes) {
        return encode_rgba_png_parallel(width, height, rgba, filter_choice != SPNG_FILTER_CHOICE_NONE, drop_alpha);
    }
    std::vector<std::uint8_t> rgb;
    if (drop_alpha) {
        rgb.resize(static_cast<std::size_t>(needed / 4 * 3));
        for (std::size_t i = 0, o = 0; o < rgb.size(); i += 4, o += 3) {
            rgb[o] = rgba[i];
            rgb[o + 1] = rgba[i + 1];
            rgb[o + 2] = rgba[i + 2];
        }
        rgba = rgb;
        needed = rgb.size();
    }

    Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return std::nullopt;
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, filter_choice);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = drop_alpha ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (spng_set_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
    if (spng_encode_image(ctx.get(), rgba.data(), static_cast<std::size_t>(needed), SPNG_FMT_PNG,
                          SPNG_ENCODE_FINALIZE) != 0) {
        return std::nullopt;
    }
    std::size_t len = 0;
    int err = 0;
    void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
    if (buf == nullptr || err != 0) return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
    std::free(buf);
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_rgba_png(std::uint32_t width, std::uint32_t height,
                                                         std::span<const std::uint8_t> rgba) {
    return encode(width, height, rgba, SPNG_FILTER_CHOICE_ALL);
}

std::optional<std::vector<std::uint8_t>> encode_rgba_png_unfiltered(std::uint32_t width, std::uint32_t height,
                                                                    std::span<const std::uint8_t> rgba) {
    return encode(width, height, rgba, SPNG_FILTER_CHOICE_NONE);
}

std::optional<std::vector<std::uint8_t>> encode_rgba_png_opaque_as_rgb(std::uint32_t width, std::uint32_t height,
                                                                       std::span<const std::uint8_t> rgba) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(width) * height * 4;
    bool opaque = bytes <= rgba.size();
    for (std::uint64_t i = 3; opaque && i < bytes; i += 4) opaque = rgba[i] == 0xFF;
    return encode(width, height, rgba, SPNG_FILTER_CHOICE_ALL, opaque);
}

std::optional<PngHeader> read_png_header(std::span<const std::uint8_t> bytes) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 24 || std::memcmp(bytes.data(), kSignature, 8) != 0) return std::nullopt;
    if (std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return (static_cast<std::uint32_t>(bytes[at]) << 24) | (static_cast<std::uint32_t>(bytes[at + 1]) << 16) |
               (static_cast<std::uint32_t>(bytes[at + 2]) << 8) | static_cast<std::uint32_t>(bytes[at + 3]);
    };
    PngHeader h{be32(16), be32(20)};
    if (h.width == 0 || h.height == 0) return std::nullopt;
    return h;
}

base::Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
    auto fail = [](std::string text) -> base::Result<RgbaImage> { return base::failure(std::move(text)); };
    auto header = read_png_header(bytes);
    if (!header) return fail("not a PNG image");
    if (static_cast<std::uint64_t>(header->width) * header->height > max_pixels) {
        return fail("image too large: " + std::to_string(header->width) + "x" + std::to_string(header->height));
    }
    Ctx ctx(spng_ctx_new(0));
    if (!ctx) return fail("out of memory");
    spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
    spng_set_image_limits(ctx.get(), header->width, header->height);
    spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
    if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()); rc != 0) return fail(spng_strerror(rc));
    std::size_t size = 0;
    if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); rc != 0) return fail(spng_strerror(rc));
    RgbaImage image;
    image.width = header->width;
    image.height = header->height;
    image.pixels.resize(size);
    if (int rc = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS); rc != 0) {
        return fail(spng_strerror(rc));
    }
    return image;
}

}  // namespace nimbrel::base
