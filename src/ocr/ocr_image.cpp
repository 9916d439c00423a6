#include "ocr/ocr_image.hpp"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "base/png_codec.hpp"

namespace nimbrel::ocr {
namespace {

struct PixDeleter {
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

constexpr std::uint32_t kTile = 32;
constexpr int kDarkMedian = 128;

void quiet_leptonica() {
    static const bool once = [] {
        setMsgSeverity(L_SEVERITY_NONE);
        return true;
    }();
    (void)once;
}

}  // namespace

GrayImage decode_for_ocr(std::span<const std::uint8_t> bytes) {
    quiet_leptonica();
    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (bytes.empty() || pixReadHeaderMem(bytes.data(), bytes.size(), &format, &w, &h, &bps, &spp, &cmap) != 0) {
        throw OcrError("Image decode failed: the data is not a picture in a readable format");
    }
    if (w <= 0 || h <= 0) throw OcrError("Image has zero dimension");
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > capture::kMaxImagePixels) {
        throw OcrError("Image decode failed: the picture is too large (" + std::to_string(w) + "x" + std::to_string(h) + ")");
    }
    PixPtr pix(pixReadMem(bytes.data(), bytes.size()));
    if (!pix) throw OcrError("Image decode failed: the picture data is damaged or incomplete");
    if (pixGetWidth(pix.get()) <= 0 || pixGetHeight(pix.get()) <= 0) throw OcrError("Image has zero dimension");

    if (pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
        PixPtr flat(pixAlphaBlendUniform(pix.get(), 0xffffff00));
        if (flat) pix = std::move(flat);
    }
    const auto width = static_cast<std::uint32_t>(pixGetWidth(pix.get()));
    const auto height = static_cast<std::uint32_t>(pixGetHeight(pix.get()));
    if (std::max(width, height) > kMaxDimension) {
        const double scale = static_cast<double>(kMaxDimension) / static_cast<double>(std::max(width, height));
        PixPtr scaled(pixScale(pix.get(), static_cast<l_float32>(scale), static_cast<l_float32>(scale)));
        if (!scaled) throw OcrError("Image decode failed: the picture could not be scaled down");
        pix = std::move(scaled);
    }
    PixPtr gray(pixConvertTo8(pix.get(), 0));
    if (!gray) throw OcrError("Image decode failed: the picture could not be converted to grey");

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

void normalise_polarity(GrayImage& image) {
    const auto w = image.width, h = image.height;
    for (std::uint32_t ty = 0; ty < h; ty += kTile) {
        const auto th = std::min(kTile, h - ty);
        for (std::uint32_t tx = 0; tx < w; tx += kTile) {
            const auto tw = std::min(kTile, w - tx);
            std::array<std::uint32_t, 256> histogram{};
            for (std::uint32_t y = ty; y < ty + th; ++y) {
                const auto* row = image.pixels.data() + static_cast<std::size_t>(y) * w;
                for (std::uint32_t x = tx; x < tx + tw; ++x) ++histogram[row[x]];
            }
            const std::uint32_t half = (tw * th + 1) / 2;
            std::uint32_t seen = 0;
            int median = 0;
            for (; median < 256; ++median) {
                seen += histogram[static_cast<std::size_t>(median)];
                if (seen >= half) break;
            }
            if (median >= kDarkMedian) continue;
            for (std::uint32_t y = ty; y < ty + th; ++y) {
                auto* row = image.pixels.data() + static_cast<std::size_t>(y) * w;
                for (std::uint32_t x = tx; x < tx + tw; ++x) row[x] = static_cast<std::uint8_t>(255 - row[x]);
            }
        }
    }
}

int upscale_factor(std::uint32_t width, std::uint32_t height) { return std::max(width, height) <= 2000 ? 2 : 1; }

}  // namespace nimbrel::ocr
