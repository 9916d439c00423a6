#include "ocr/ocr_image.hpp"

#include <leptonica/allheaders.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/png_codec.hpp"
#include "ocr/gray_pix.hpp"

namespace nimbrel::ocr {
namespace {

// Below this grey a pixel is dark.
constexpr int kDarkGrey = 128;
// A ground is an area, not a stroke: at least this many pixels across in both directions, this
// many pixels in all, and mostly solid within its box (text leaves at most a few holes in it).
constexpr l_int32 kGroundSide = 12;
constexpr l_float32 kGroundPixels = 400;
constexpr l_float32 kGroundSolid = 0.6f;

// The ground-like components of a 1-bit picture (see kGroundSide).
PixPtr grounds_of(PIX* binary) {
    PixPtr wide(pixSelectBySize(binary, kGroundSide, kGroundSide, 8, L_SELECT_IF_BOTH, L_SELECT_IF_GTE, nullptr));
    if (!wide) return wide;
    PixPtr large(pixSelectByArea(wide.get(), kGroundPixels, 8, L_SELECT_IF_GTE, nullptr));
    if (!large) return large;
    return PixPtr(pixSelectByAreaFraction(large.get(), kGroundSolid, 8, L_SELECT_IF_GTE, nullptr));
}

// The components with everything they enclose.
PixPtr filled(PIX* binary) {
    PixPtr holes(pixHolesByFilling(binary, 4));
    if (!holes) return holes;
    return PixPtr(pixOr(nullptr, holes.get(), binary));
}

void quiet_leptonica() {
    static const bool once = [] {
        setMsgSeverity(L_SEVERITY_NONE);
        return true;
    }();
    (void)once;
}

struct SpngDeleter {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// A PNG (what the program's own screenshots and clip pictures are) decoded a row at a time
// straight into grey over white: a large picture is never held in colour, which took more memory
// than its recognition. Null for anything else, and for interlaced PNGs, which the general
// reader takes.
PixPtr png_to_gray(std::span<const std::uint8_t> bytes) {
    const auto header = base::read_png_header(bytes);
    if (!header) return nullptr;
    std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(0));
    if (!ctx) return nullptr;
    spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
    spng_set_image_limits(ctx.get(), header->width, header->height);
    spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
    spng_ihdr ihdr{};
    if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0 || spng_get_ihdr(ctx.get(), &ihdr) != 0 ||
        ihdr.interlace_method != 0) {
        return nullptr;
    }
    if (int rc = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
        rc != 0) {
        throw OcrError(std::string("Image decode failed: ") + spng_strerror(rc));
    }
    PixPtr gray(pixCreate(static_cast<l_int32>(ihdr.width), static_cast<l_int32>(ihdr.height), 8));
    if (!gray) throw OcrError("Image decode failed: out of memory for the picture");
    l_uint32* data = pixGetData(gray.get());
    const l_int32 wpl = pixGetWpl(gray.get());
    std::vector<std::uint8_t> row(static_cast<std::size_t>(ihdr.width) * 4);
    int rc = 0;
    for (;;) {
        spng_row_info info{};
        if ((rc = spng_get_row_info(ctx.get(), &info)) != 0) break;
        if ((rc = spng_decode_row(ctx.get(), row.data(), row.size())) != 0 && rc != SPNG_EOI) break;
        l_uint32* line = data + static_cast<std::ptrdiff_t>(info.row_num) * wpl;
        for (std::uint32_t x = 0; x < ihdr.width; ++x) {
            const std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * 4;
            // The general reader's luminance (0.3 R + 0.5 G + 0.2 B), then alpha over white.
            const unsigned luma = (3U * p[0] + 5U * p[1] + 2U * p[2] + 5U) / 10U;
            const unsigned grey = (luma * p[3] + 255U * (255U - p[3]) + 127U) / 255U;
            SET_DATA_BYTE(line, x, grey);
        }
        if (rc == SPNG_EOI) break;
    }
    if (rc != SPNG_EOI) throw OcrError(std::string("Image decode failed: ") + spng_strerror(rc));
    return gray;
}

// Any other format through leptonica's readers: transparent parts over white, then grey.
PixPtr any_to_gray(std::span<const std::uint8_t> bytes) {
    PixPtr pix(pixReadMem(bytes.data(), bytes.size()));
    if (!pix) throw OcrError("Image decode failed: the picture data is damaged or incomplete");
    if (pixGetWidth(pix.get()) <= 0 || pixGetHeight(pix.get()) <= 0) throw OcrError("Image has zero dimension");
    if (pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
        PixPtr flat(pixAlphaBlendUniform(pix.get(), 0xffffff00));
        if (flat) pix = std::move(flat);
    }
    PixPtr gray(pixConvertTo8(pix.get(), 0));
    if (!gray) throw OcrError("Image decode failed: the picture could not be converted to grey");
    return gray;
}

}  // namespace

GrayImage decode_for_ocr(std::span<const std::uint8_t> bytes) {
    quiet_leptonica();
    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (bytes.empty() || pixReadHeaderMem(bytes.data(), bytes.size(), &format, &w, &h, &bps, &spp, &cmap) != 0) {
        throw OcrError("Image decode failed: the data is not a picture in a readable format");
    }
    if (w <= 0 || h <= 0) throw OcrError("Image has zero dimension");
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > base::kMaxImagePixels) {
        throw OcrError("Image decode failed: the picture is too large (" + std::to_string(w) + "x" + std::to_string(h) + ")");
    }
    PixPtr gray = png_to_gray(bytes);
    if (!gray) gray = any_to_gray(bytes);
    const auto width = static_cast<std::uint32_t>(pixGetWidth(gray.get()));
    const auto height = static_cast<std::uint32_t>(pixGetHeight(gray.get()));
    if (const double scale = recognition_scale(width, height); scale < 1.0) {
        PixPtr scaled(pixScale(gray.get(), static_cast<l_float32>(scale), static_cast<l_float32>(scale)));
        if (!scaled) throw OcrError("Image decode failed: the picture could not be scaled down");
        gray = std::move(scaled);
    }

    GrayImage out;
    out.width = static_cast<std::uint32_t>(pixGetWidth(gray.get()));
    out.height = static_cast<std::uint32_t>(pixGetHeight(gray.get()));
    if (out.width == 0 || out.height == 0) throw OcrError("Image has zero dimension");
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    const l_uint32* data = pixGetData(gray.get());
    const l_int32 wpl = pixGetWpl(gray.get());
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        auto* row = out.pixels.data() + static_cast<std::size_t>(y) * out.width;
        for (std::uint32_t x = 0; x < out.width; ++x) row[x] = static_cast<std::uint8_t>(GET_DATA_BYTE(line, x));
    }
    return out;
}

double recognition_scale(std::uint32_t width, std::uint32_t height) {
    double scale = 1.0;
    const auto longer = std::max(width, height);
    if (longer > kMaxDimension) scale = static_cast<double>(kMaxDimension) / static_cast<double>(longer);
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    if (pixels > static_cast<double>(kMaxRecognitionPixels)) {
        scale = std::min(scale, std::sqrt(static_cast<double>(kMaxRecognitionPixels) / pixels));
    }
    return scale;
}

void normalise_polarity(GrayImage& image) {
    if (image.width == 0 || image.height == 0) return;
    quiet_leptonica();
    auto gray = gray_pix(image);
    if (!gray) return;
    PixPtr dark(pixThresholdToBinary(gray.get(), kDarkGrey));
    if (!dark) return;
    auto grounds = grounds_of(dark.get());
    if (!grounds) return;
    l_int32 none = 1;
    if (pixZero(grounds.get(), &none) != 0 || none) return;
    // Each dark ground with what it encloses: its text, and the dots inside letters.
    auto inverted = filled(grounds.get());
    if (!inverted) return;
    // Light grounds enclosed in a dark one keep their polarity, with all they enclose.
    PixPtr enclosed(pixSubtract(nullptr, inverted.get(), grounds.get()));
    if (!enclosed) return;
    if (auto light = grounds_of(enclosed.get())) {
        if (auto keep = filled(light.get())) pixSubtract(inverted.get(), inverted.get(), keep.get());
    }
    const l_uint32* mask = pixGetData(inverted.get());
    const l_int32 wpl = pixGetWpl(inverted.get());
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const l_uint32* line = mask + static_cast<std::ptrdiff_t>(y) * wpl;
        auto* row = image.pixels.data() + static_cast<std::size_t>(y) * image.width;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (GET_DATA_BIT(line, x)) row[x] = static_cast<std::uint8_t>(255 - row[x]);
        }
    }
}

int upscale_factor(std::uint32_t width, std::uint32_t height) { return std::max(width, height) <= 2000 ? 2 : 1; }

}  // namespace nimbrel::ocr
