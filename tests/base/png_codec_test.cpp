#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>

#include "base/png_codec.hpp"
#include "support/pngcheck.hpp"
#include "support/result_text.hpp"
#include "support/temp_dir.hpp"

namespace nimbrel::base {
namespace {

std::vector<std::uint8_t> rgba_pattern(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
    return px;
}

// A PNG signature and IHDR claiming the size; no pixel data follows.
std::vector<std::uint8_t> forged_header(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {w, h}) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    }
    for (std::uint8_t v : {8, 6, 0, 0, 0, 0, 0, 0, 0}) b.push_back(v);
    return b;
}

TEST(PngCodec, RoundTripsRgbaAndPassesPngcheck) {
    test::TempDir dir;
    for (auto [w, h] : {std::pair{1u, 1u}, {3u, 7u}, {640u, 3u}}) {
        auto px = rgba_pattern(w, h);
        auto png = encode_rgba_png(w, h, px);
        ASSERT_TRUE(png) << w << "x" << h;
        auto header = read_png_header(*png);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, w);
        EXPECT_EQ(header->height, h);
        auto decoded = decode_png_rgba(*png);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->pixels, px) << "lossless";
        auto file = dir / fmt::format("p{}.png", w);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                    static_cast<std::streamsize>(png->size()));
        EXPECT_EQ(test::pngcheck_problem(file), "");
    }
}

TEST(PngCodec, EncoderRefusesShortBuffersAndIgnoresExtraBytes) {
    auto px = rgba_pattern(4, 4);
    std::vector<std::uint8_t> short_by_one(px.begin(), px.end() - 1);
    EXPECT_FALSE(encode_rgba_png(4, 4, short_by_one));
    EXPECT_FALSE(encode_rgba_png(0, 4, px));
    EXPECT_FALSE(encode_rgba_png(0xFFFFFFFFu, 0xFFFFFFFFu, px)) << "size overflow";
    auto longer = px;
    longer.push_back(1);
    longer.push_back(2);
    auto a = encode_rgba_png(4, 4, longer);
    ASSERT_TRUE(a);
    EXPECT_EQ(decode_png_rgba(*a)->pixels, px);
}

TEST(PngCodec, DecoderChecksTheHeaderBeforeDecoding) {
    // 8193 x 8193 is just above 67,108,864 pixels; nothing is allocated for it.
    EXPECT_EQ(nimbrel::test::error_of(decode_png_rgba(forged_header(8193, 8193))), "image too large: 8193x8193");
    EXPECT_EQ(nimbrel::test::error_of(decode_png_rgba(forged_header(65536, 1025))), "image too large: 65536x1025");

    auto png = *encode_rgba_png(2, 2, rgba_pattern(2, 2));
    std::vector<std::uint8_t> truncated(png.begin(), png.begin() + 20);
    EXPECT_FALSE(read_png_header(truncated));
    EXPECT_EQ(nimbrel::test::error_of(decode_png_rgba(truncated)), "not a PNG image");
    std::vector<std::uint8_t> cut(png.begin(), png.end() - 20);
    EXPECT_FALSE(decode_png_rgba(cut)) << "missing image data";
    std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(nimbrel::test::error_of(decode_png_rgba(jpeg)), "not a PNG image");
}

}  // namespace
}  // namespace nimbrel::base
