#include "base/png_parallel.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "base/png_codec.hpp"
#include "support/pngcheck.hpp"
#include "support/temp_dir.hpp"

namespace nimbrel::base {
namespace {

// Screen-like content (flat areas, gradients) with some noise: every filter type gets chosen.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    std::mt19937 rng(3);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            const bool noisy = (x / 64 + y / 64) % 5 == 0;
            p[0] = static_cast<std::uint8_t>(noisy ? rng() : x);
            p[1] = static_cast<std::uint8_t>(noisy ? rng() : y);
            p[2] = static_cast<std::uint8_t>(y < h / 2 ? 200 : x + y);
            p[3] = static_cast<std::uint8_t>(x % 7 == 0 ? 128 : 255);
        }
    }
    return px;
}

TEST(PngParallel, LargePicturesRoundTripIdenticallyAndPassPngcheck) {
    test::TempDir dir;
    const std::uint32_t w = 1500, h = 1501;  // about 9 MB: the threaded path, with a short last strip
    auto px = picture(w, h);
    for (bool adaptive : {true, false}) {
        auto png = adaptive ? encode_rgba_png(w, h, px) : encode_rgba_png_unfiltered(w, h, px);
        ASSERT_TRUE(png);
        auto again = encode_rgba_png_parallel(w, h, px, adaptive);
        ASSERT_TRUE(again);
        EXPECT_TRUE(*png == *again) << "the same pixels always give the same bytes";
        auto decoded = decode_png_rgba(*png);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, w);
        EXPECT_EQ(decoded->height, h);
        EXPECT_TRUE(decoded->pixels == px) << "lossless";
        auto file = dir / (adaptive ? "adaptive.png" : "plain.png");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                     static_cast<std::streamsize>(png->size()));
        EXPECT_EQ(test::pngcheck_problem(file), "");
    }
    // Filtering pays off on such content.
    EXPECT_LT(encode_rgba_png(w, h, px)->size(), encode_rgba_png_unfiltered(w, h, px)->size());
}

TEST(PngParallel, RefusesShortBuffersAndEmptySizes) {
    std::vector<std::uint8_t> px(16 * 4 - 1);
    EXPECT_FALSE(encode_rgba_png_parallel(4, 4, px, true));
    EXPECT_FALSE(encode_rgba_png_parallel(0, 4, px, true));
    px.resize(16 * 4 + 9);
    EXPECT_TRUE(encode_rgba_png_parallel(4, 4, px, true));  // extra bytes are ignored
}

}  // namespace
}  // namespace nimbrel::base
