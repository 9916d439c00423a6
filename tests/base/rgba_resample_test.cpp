#include "base/rgba_resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>

namespace nimbrel::base {
namespace {

RgbaImage noise_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed, bool opaque) {
    std::mt19937 rng(seed);
    RgbaImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = (opaque && i % 4 == 3) ? 255 : static_cast<std::uint8_t>(rng());
    }
    return image;
}

RgbaImage filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> colour) {
    RgbaImage image{w, h, {}};
    image.pixels.reserve(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
        image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
    }
    return image;
}

// The rule written out directly, in two dimensions at once and in double precision: output pixel
// (x, y) is centred on ((x + 0.5) * W / w, (y + 0.5) * H / h); source pixel (i, j) weighs
// tri((i + 0.5 - cx) / rx) * tri((j + 0.5 - cy) / ry) with r = max(shrink factor, 1), pixels beyond
// the edges repeat the edge, colours are averaged with weight x alpha and the weights add up to 1.
RgbaImage reference(const RgbaImage& src, std::uint32_t w, std::uint32_t h) {
    const auto tri = [](double d) { return std::max(0.0, 1.0 - std::abs(d)); };
    const double sx = static_cast<double>(src.width) / w, sy = static_cast<double>(src.height) / h;
    const double rx = std::max(sx, 1.0), ry = std::max(sy, 1.0);
    RgbaImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const double cx = (x + 0.5) * sx, cy = (y + 0.5) * sy;
            double total = 0, c[3] = {0, 0, 0}, a = 0;
            for (auto j = static_cast<long>(std::floor(cy - ry)) - 1; j <= static_cast<long>(std::ceil(cy + ry)) + 1; ++j) {
                for (auto i = static_cast<long>(std::floor(cx - rx)) - 1; i <= static_cast<long>(std::ceil(cx + rx)) + 1; ++i) {
                    const double wt = tri((i + 0.5 - cx) / rx) * tri((j + 0.5 - cy) / ry);
                    if (wt == 0) continue;
                    const long ci = std::clamp<long>(i, 0, src.width - 1), cj = std::clamp<long>(j, 0, src.height - 1);
                    const std::uint8_t* px = &src.pixels[(static_cast<std::size_t>(cj) * src.width + ci) * 4];
                    total += wt;
                    for (int k = 0; k < 3; ++k) c[k] += wt * px[3] * px[k];
                    a += wt * px[3];
                }
            }
            std::uint8_t* o = &out.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            for (int k = 0; k < 3; ++k) o[k] = a > 0 ? static_cast<std::uint8_t>(std::lround(c[k] / a)) : 0;
            o[3] = static_cast<std::uint8_t>(std::lround(a / total));
        }
    }
    return out;
}

int max_difference(const RgbaImage& a, const RgbaImage& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
    return worst;
}

TEST(RgbaResample, MatchesTheTriangleRuleWrittenOutDirectly) {
    struct Case {
        std::uint32_t w, h, tw, th;
        bool opaque;
    };
    const Case cases[] = {
        {5, 3, 2, 1, true},     {7, 7, 3, 3, false},     {9, 4, 9, 2, false},     {4, 4, 4, 4, false},
        {3, 3, 7, 5, false},    {100, 1, 7, 1, true},    {1, 100, 1, 13, false},  {602, 128, 480, 102, false},
        {961, 90, 480, 45, true}, {1000, 631, 480, 303, false}, {37, 1000, 18, 480, true}, {640, 480, 480, 360, false},
    };
    std::uint32_t seed = 1;
    for (const auto& c : cases) {
        const auto src = noise_picture(c.w, c.h, seed++, c.opaque);
        const auto got = resample_rgba_triangle(src, c.tw, c.th);
        ASSERT_TRUE(got) << c.w << "x" << c.h;
        ASSERT_EQ(got->width, c.tw);
        ASSERT_EQ(got->height, c.th);
        ASSERT_EQ(got->pixels.size(), static_cast<std::size_t>(c.tw) * c.th * 4);
        EXPECT_LE(max_difference(*got, reference(src, c.tw, c.th)), 1) << c.w << "x" << c.h << " -> " << c.tw << "x" << c.th;
    }
}

TEST(RgbaResample, ASameSizeCopyAndAPlainColourStayExact) {
    const auto src = noise_picture(31, 17, 7, true);
    EXPECT_EQ(resample_rgba_triangle(src, 31, 17)->pixels, src.pixels);
    const std::array<std::uint8_t, 4> colour = {12, 200, 99, 180};
    for (auto [tw, th] : {std::pair{1u, 1u}, {480u, 102u}, {13u, 480u}, {700u, 130u}}) {
        const auto out = resample_rgba_triangle(filled(602, 128, colour), tw, th);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->pixels, filled(tw, th, colour).pixels) << tw << "x" << th;
    }
}

TEST(RgbaResample, TransparentNeighboursDoNotDarkenTheColour) {
    // Opaque red beside transparent black: the pixels where they meet keep pure red and take
    // part of the alpha.
    RgbaImage src = filled(8, 2, {255, 0, 0, 255});
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 4; x < 8; ++x) std::fill_n(&src.pixels[(y * 8 + x) * 4], 4, 0);
    }
    const auto out = resample_rgba_triangle(src, 4, 1);
    ASSERT_TRUE(out);
    for (std::uint32_t x = 0; x < 4; ++x) {
        const std::uint8_t* px = &out->pixels[x * 4];
        if (px[3] == 0) continue;
        EXPECT_EQ(px[0], 255) << x;
        EXPECT_EQ(px[1], 0) << x;
    }
    EXPECT_EQ(out->pixels[3], 255);
    EXPECT_GT(out->pixels[1 * 4 + 3], 128);
    EXPECT_LT(out->pixels[2 * 4 + 3], 128);
    EXPECT_EQ(out->pixels[3 * 4 + 3], 0);
}

TEST(RgbaResample, RefusesEmptySizesAndMissingPixels) {
    const auto src = noise_picture(4, 4, 3, false);
    EXPECT_FALSE(resample_rgba_triangle(src, 0, 2));
    EXPECT_FALSE(resample_rgba_triangle(src, 2, 0));
    EXPECT_FALSE(resample_rgba_triangle(RgbaImage{0, 4, {}}, 2, 2));
    RgbaImage cut = src;
    cut.pixels.resize(cut.pixels.size() - 1);
    EXPECT_FALSE(resample_rgba_triangle(cut, 2, 2));
}

}  // namespace
}  // namespace nimbrel::base
