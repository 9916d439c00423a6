#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/png_codec.hpp"
#include "base/base64.hpp"
#include "ocr/ocr_image.hpp"
#include "ocr/ocr_languages.hpp"
#include "ocr/ocr_region.hpp"
#include "ocr/ocr_task.hpp"

namespace nimbrel::ocr {
namespace {

RecognizedLine line(std::string text, std::vector<PixelBox> words, float confidence = 90) {
    return RecognizedLine{std::move(text), std::move(words), confidence};
}

TEST(OcrRegions, LinesBecomeClampedSortedFractions) {
    const std::vector<RecognizedLine> lines = {
        line("Second row\n\n", {{10, 50, 60, 70}, {70, 52, 150, 72}}, 80),
        line("   \n", {{0, 0, 10, 10}}),                          // blank: dropped
        line("no words", {}),                                       // nothing to place: dropped
        line("flat", {{20, 30, 20, 40}}),                           // zero width: dropped
        line("outside", {{250, 10, 300, 20}}),                      // clamps to the right edge: dropped
        line("Top\n", {{5, 10, 40, 20}, {-10, 12, 3, 22}}, 101),    // left clamps to 0, confidence to 1
        line("Same top, left", {{0, 50, 8, 60}}, 12.5f),
    };
    auto regions = regions_from_lines(lines, 200, 100);
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].text, "Top");
    EXPECT_DOUBLE_EQ(regions[0].x, 0.0);
    EXPECT_DOUBLE_EQ(regions[0].y, 0.10);
    EXPECT_DOUBLE_EQ(regions[0].width, 40.0 / 200);
    EXPECT_DOUBLE_EQ(regions[0].height, 0.12);
    EXPECT_DOUBLE_EQ(regions[0].confidence, 1.0);
    // Same top: left to right.
    EXPECT_EQ(regions[1].text, "Same top, left");
    EXPECT_DOUBLE_EQ(regions[1].confidence, 0.125);
    EXPECT_EQ(regions[2].text, "Second row");
    EXPECT_DOUBLE_EQ(regions[2].x, 0.05);
    EXPECT_DOUBLE_EQ(regions[2].width, 140.0 / 200);
    EXPECT_DOUBLE_EQ(regions[2].height, 0.22);
    EXPECT_DOUBLE_EQ(regions[2].confidence, 0.8);

    const auto json = regions_json(regions);
    ASSERT_TRUE(json.is_array());
    std::vector<std::string> keys;
    for (const auto& item : json[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "x", "y", "width", "height", "confidence"}));
}

TEST(OcrRegions, SortIsStableByTopThenLeftWithoutTolerance) {
    std::vector<OcrRegion> regions = {
        {"b", 0.5, 0.2, 0.1, 0.1, 1}, {"a", 0.1, 0.2, 0.1, 0.1, 1}, {"higher by a hair", 0.9, 0.1999999, 0.1, 0.1, 1},
        {"twin 1", 0.3, 0.5, 0.1, 0.1, 1}, {"twin 2", 0.3, 0.5, 0.1, 0.1, 1},
    };
    // More than 20 entries take another path in some sorts; the order must be the same.
    for (int i = 0; i < 30; ++i) regions.push_back({"filler " + std::to_string(i), 0.0, 0.9, 0.1, 0.1, 1});
    sort_ocr_regions(regions);
    EXPECT_EQ(regions[0].text, "higher by a hair");
    EXPECT_EQ(regions[1].text, "a");
    EXPECT_EQ(regions[2].text, "b");
    EXPECT_EQ(regions[3].text, "twin 1");
    EXPECT_EQ(regions[4].text, "twin 2");
    for (int i = 0; i < 30; ++i) EXPECT_EQ(regions[5 + static_cast<std::size_t>(i)].text, "filler " + std::to_string(i));
}

TEST(OcrLanguages, InterfaceLanguageThenEnglish) {
    struct Case {
        std::vector<std::string> installed;
        const char* locale;
        std::optional<std::string> expected;
    };
    const std::vector<std::string> all = {"ara", "chi_sim", "chi_tra", "deu", "eng", "jpn"};
    const Case cases[] = {
        {all, "de-DE", "deu+eng"},
        {all, "en-US", "eng"},
        {all, "zh-TW", "chi_tra+eng"},
        {all, "zh-CN", "chi_sim+eng"},
        {all, "ja", "jpn+eng"},
        {all, "ko-KR", "eng"},                     // no Korean data: English alone
        {{"deu", "fra"}, "ja-JP", "deu"},          // neither: the first installed
        {{"jpn"}, "ja-JP", "jpn"},
        {{}, "en-US", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_languages(c.installed, c.locale), c.expected) << c.locale;
}

// A grey picture to paint rectangles on.
struct Canvas {
    GrayImage image;
    Canvas(std::uint32_t w, std::uint32_t h, std::uint8_t grey) : image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h, grey)} {}
    void fill(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t grey) {
        for (std::uint32_t r = y; r < y + h; ++r) {
            for (std::uint32_t c = x; c < x + w; ++c) image.pixels[r * image.width + c] = grey;
        }
    }
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return image.pixels[y * image.width + x]; }
};

TEST(OcrImage, DarkGroundsAreInvertedUpToTheirEdges) {
    // Light ground 240, ink 20; dark ground 30, its text 230; a light field 250 inside it.
    Canvas c(200, 100, 240);
    c.fill(0, 0, 18, 100, 30);     // a dark strip at the left edge
    c.fill(19, 10, 2, 14, 20);     // the stem of a letter right beside it, on the light ground
    c.fill(24, 10, 9, 2, 20);      // and a bar across the strip's old tile
    c.fill(100, 0, 100, 100, 30);  // a dark panel ...
    c.fill(110, 10, 2, 12, 230);   // ... with light text
    c.fill(115, 10, 8, 8, 230);    // ... an "o" whose inside stays dark
    c.fill(117, 12, 4, 4, 30);
    c.fill(140, 40, 50, 40, 250);  // ... and a light field inside it
    c.fill(150, 50, 2, 12, 20);    // ... with dark text of its own
    c.fill(40, 60, 50, 1, 20);     // a thin dark rule on the light ground
    normalise_polarity(c.image);
    struct Case {
        const char* what;
        std::uint32_t x, y;
        int grey;
    };
    const Case cases[] = {
        {"the dark strip, now light", 5, 50, 225},
        {"the letter beside the strip, untouched", 19, 15, 20},
        {"the light ground beside it, untouched", 22, 15, 240},
        {"the bar within 32 px of the edge, untouched", 30, 10, 20},
        {"the dark panel, now light", 105, 80, 225},
        {"its light text, now dark", 111, 15, 25},
        {"the ring of the o, now dark", 115, 14, 25},
        {"the inside of the o, now light", 118, 13, 225},
        {"the light field inside the panel, untouched", 145, 45, 250},
        {"the field's dark text, untouched", 150, 55, 20},
        {"a thin rule, untouched", 60, 60, 20},
        {"the light ground, untouched", 60, 30, 240},
    };
    for (const auto& k : cases) EXPECT_EQ(c.at(k.x, k.y), k.grey) << k.what;
}

TEST(OcrImage, LightPicturesAreLeftAsTheyAre) {
    Canvas c(120, 60, 245);
    c.fill(10, 10, 3, 30, 10);  // strokes of text, nothing wider than a letter
    c.fill(20, 10, 10, 3, 10);
    c.fill(40, 20, 11, 11, 10);  // a small solid bullet
    const auto before = c.image.pixels;
    normalise_polarity(c.image);
    EXPECT_EQ(c.image.pixels, before);
    EXPECT_EQ(upscale_factor(1920, 1080), 2);
    EXPECT_EQ(upscale_factor(3840, 2160), 1);
}

// Within both limits a picture is recognised as it is; beyond them it is scaled down, keeping
// its aspect, to the longer side's limit or the pixel budget, whichever is tighter.
TEST(OcrImage, LargePicturesAreScaledToThePixelBudget) {
    struct Case {
        std::uint32_t width, height;
        double scale;
    };
    const Case cases[] = {
        {1920, 1080, 1.0},
        {5120, 2880, 1.0},            // a 5K screen, within the budget
        {4096, 4096, 1.0},            // exactly the budget
        {8192, 8192, 0.5},            // four times the budget: 4096 x 4096
        {6016, 3384, 0.9078},         // a 6K screen
        {3000, 7000, 0.8938},         // a tall picture over the budget
        {1920, 20000, 0.4},           // a long scroll capture: the side's limit is the tighter one
        {10000, 100, 0.8},
    };
    for (const auto& c : cases) {
        const double scale = recognition_scale(c.width, c.height);
        EXPECT_NEAR(scale, c.scale, 1e-4) << c.width << "x" << c.height;
        EXPECT_LE(static_cast<double>(c.width) * scale * static_cast<double>(c.height) * scale,
                  static_cast<double>(kMaxRecognitionPixels) * 1.0001)
            << c.width << "x" << c.height;
    }
    // Decoded: a 4200 x 4200 picture reaches the engine at 4096 x 4096, still white.
    const std::vector<std::uint8_t> white(4200ULL * 4200ULL * 4U, 255);
    auto png = base::encode_rgba_png(4200, 4200, white);
    ASSERT_TRUE(png);
    const auto image = decode_for_ocr(*png);
    EXPECT_EQ(image.width, 4096u);
    EXPECT_EQ(image.height, 4096u);
    EXPECT_EQ(image.pixels.size(), 4096u * 4096u);
    EXPECT_EQ(image.pixels[image.pixels.size() / 2], 255);
}

TEST(OcrImage, DecodesPngOverWhiteAndRefusesOtherBytes) {
    // 2x1 RGBA: an opaque black pixel and a fully transparent one.
    const std::vector<std::uint8_t> rgba = {0, 0, 0, 255, 0, 0, 0, 0};
    auto png = base::encode_rgba_png(2, 1, rgba);
    ASSERT_TRUE(png);
    auto image = decode_for_ocr(*png);
    ASSERT_EQ(image.width, 2u);
    ASSERT_EQ(image.height, 1u);
    EXPECT_LT(image.pixels[0], 10);
    EXPECT_GT(image.pixels[1], 245);

    const std::string not_image = "this is text, not a picture";
    try {
        decode_for_ocr(std::span(reinterpret_cast<const std::uint8_t*>(not_image.data()), not_image.size()));
        FAIL() << "decoded text";
    } catch (const OcrError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Image decode failed: ")) << e.what();
    }
}

}  // namespace
}  // namespace nimbrel::ocr
