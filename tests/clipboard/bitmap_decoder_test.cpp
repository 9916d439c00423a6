#include "clipboard/bitmap_decoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace nimbrel::clipboard {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A DIB header of the given size with the fields the decoder reads.
Bytes header(std::uint32_t size, std::int32_t width, std::int32_t height, std::uint16_t bpp,
             std::uint32_t compression = 0, std::uint32_t colours = 0) {
    Bytes b(size, 0);
    put32(b, 0, size);
    put32(b, 4, static_cast<std::uint32_t>(width));
    put32(b, 8, static_cast<std::uint32_t>(height));
    put16(b, 12, 1);
    put16(b, 14, bpp);
    put32(b, 16, compression);
    if (size >= 36) put32(b, 32, colours);
    return b;
}

void append(Bytes& b, std::initializer_list<std::uint8_t> bytes) { b.insert(b.end(), bytes); }

std::vector<std::uint8_t> pixel(const base::RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    auto at = (static_cast<std::size_t>(y) * img.width + x) * 4;
    return {img.pixels[at], img.pixels[at + 1], img.pixels[at + 2], img.pixels[at + 3]};
}

TEST(BitmapDecoder, TwentyFourBitBottomUpWithRowPadding) {
    // 3 x 2 pixels, 9 bytes of pixels per row padded to a stride of 12; the bottom row comes first.
    Bytes b = header(40, 3, 2, 24);
    append(b, {0, 0, 255, 0, 255, 0, 255, 0, 0, 0xEE, 0xEE, 0xEE});      // bottom: red, green, blue
    append(b, {255, 255, 255, 0, 0, 0, 10, 20, 30, 0xEE, 0xEE, 0xEE});  // top: white, black, (30,20,10)
    auto img = decode_dib(b);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 3u);
    EXPECT_EQ(img->height, 2u);
    EXPECT_EQ(pixel(*img, 0, 0), (std::vector<std::uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(*img, 2, 0), (std::vector<std::uint8_t>{30, 20, 10, 255}));
    EXPECT_EQ(pixel(*img, 0, 1), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*img, 1, 1), (std::vector<std::uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(*img, 2, 1), (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

TEST(BitmapDecoder, ThirtyTwoBitAlphaZeroIsOpaqueAndSetAlphaIsKept) {
    Bytes none = header(40, 2, -1, 32);  // top-down
    append(none, {1, 2, 3, 0, 4, 5, 6, 0});
    auto opaque = decode_dib(none);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(pixel(*opaque, 0, 0), (std::vector<std::uint8_t>{3, 2, 1, 255}));
    EXPECT_EQ(pixel(*opaque, 1, 0), (std::vector<std::uint8_t>{6, 5, 4, 255}));

    Bytes some = header(40, 2, -1, 32);
    append(some, {1, 2, 3, 0, 4, 5, 6, 128});
    auto kept = decode_dib(some);
    ASSERT_TRUE(kept);
    EXPECT_EQ(pixel(*kept, 0, 0)[3], 0);
    EXPECT_EQ(pixel(*kept, 1, 0)[3], 128);
}

TEST(BitmapDecoder, BitfieldsAfterAFortyByteHeaderAndColourTableAreSkipped) {
    // RGB565 with the three masks behind a 40-byte header, then a colour table of 2 entries.
    Bytes b = header(40, 1, 1, 16, 3, 2);
    Bytes masks(12);
    put32(masks, 0, 0xF800);
    put32(masks, 4, 0x07E0);
    put32(masks, 8, 0x001F);
    b.insert(b.end(), masks.begin(), masks.end());
    append(b, {9, 9, 9, 9, 9, 9, 9, 9});  // colour table
    append(b, {0x1F, 0xF8, 0, 0});         // pure red (0xF81F has blue 0x1F too)
    auto img = decode_dib(b);
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 0, 0), (std::vector<std::uint8_t>{255, 0, 255, 255}));
}

TEST(BitmapDecoder, V5HeaderMasksWithAlpha) {
    Bytes b = header(124, 1, 1, 32, 3);
    put32(b, 40, 0x0000FF00);  // red in the second byte
    put32(b, 44, 0x00FF0000);
    put32(b, 48, 0xFF000000);
    put32(b, 52, 0x000000FF);  // alpha in the first byte
    append(b, {200, 10, 20, 30});
    auto img = decode_dib(b);
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 0, 0), (std::vector<std::uint8_t>{10, 20, 30, 200}));
}

TEST(BitmapDecoder, ZeroMaskIsAnAbsentChannelNotADivisionByZero) {
    // Red mask 0 with green and blue set: red reads 0 instead of faulting.
    Bytes b = header(56, 1, 1, 32, 3);
    put32(b, 40, 0);
    put32(b, 44, 0xFF00);
    put32(b, 48, 0xFF);
    put32(b, 52, 0);
    append(b, {7, 8, 9, 10});
    auto img = decode_dib(b);
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 0, 0), (std::vector<std::uint8_t>{0, 8, 7, 255}));
}

TEST(BitmapDecoder, AllMasksZeroFallBackOrFail) {
    Bytes b32 = header(52, 1, 1, 32, 3);
    append(b32, {1, 2, 3, 0});
    auto img = decode_dib(b32);
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 0, 0), (std::vector<std::uint8_t>{3, 2, 1, 255}));

    Bytes b24 = header(52, 1, 1, 24, 3);
    append(b24, {1, 2, 3, 0});
    EXPECT_FALSE(decode_dib(b24));
}

TEST(BitmapDecoder, MalformedDataIsRefused) {
    struct Case {
        const char* what;
        Bytes data;
    };
    auto with_pixels = [](Bytes h, std::size_t n) {
        h.resize(h.size() + n, 0);
        return h;
    };
    Bytes huge_table = header(40, 1, 1, 32, 0, 0x40000000);
    Bytes big_table = with_pixels(header(40, 1, 1, 32, 0, 257), 257 * 4 + 4);
    Bytes over_cap = header(40, 8193, -8193, 32);  // 67,125,249 pixels, no data needed to refuse
    Bytes wide = header(40, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(), 32);
    std::vector<Case> cases = {
        {"too short", {40, 0, 0}},
        {"unknown header size", with_pixels(header(64, 1, 1, 32), 4)},
        {"header longer than data", Bytes{124, 0, 0, 0, 1, 0, 0, 0}},
        {"zero width", with_pixels(header(40, 0, 1, 32), 4)},
        {"negative width", with_pixels(header(40, -1, 1, 32), 4)},
        {"zero height", with_pixels(header(40, 1, 0, 32), 4)},
        {"smallest height", with_pixels(header(40, 1, std::numeric_limits<std::int32_t>::min(), 32), 4)},
        {"8 bits per pixel", with_pixels(header(40, 1, 1, 8), 4)},
        {"RLE compression", with_pixels(header(40, 1, 1, 32, 1), 4)},
        {"bitfields without masks", header(40, 1, 1, 32, 3)},
        {"one byte short", with_pixels(header(40, 2, 2, 24), 15)},
        {"colour table past the data", huge_table},
        {"colour table above 256 entries", big_table},
        {"above the pixel cap", over_cap},
        {"sizes that overflow 32 bits", wide},
    };
    for (const auto& c : cases) EXPECT_FALSE(decode_dib(c.data)) << c.what;
}

}  // namespace
}  // namespace nimbrel::clipboard
