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

TEST(OcrImage, DarkTilesAreInvertedLightOnesKept) {
    GrayImage image{64, 32, std::vector<std::uint8_t>(64 * 32, 240)};
    // Right tile: a dark ground with a light stroke.
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 32; x < 64; ++x) image.pixels[y * 64 + x] = (y == 10) ? 230 : 30;
    }
    image.pixels[5 * 64 + 5] = 20;  // a dark stroke on the light tile
    normalise_polarity(image);
    EXPECT_EQ(image.pixels[0], 240);
    EXPECT_EQ(image.pixels[5 * 64 + 5], 20);
    EXPECT_EQ(image.pixels[0 * 64 + 40], 225);   // ground now light
    EXPECT_EQ(image.pixels[10 * 64 + 40], 25);   // stroke now dark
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
    auto png = capture::encode_rgba_png(4200, 4200, white);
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
    auto png = capture::encode_rgba_png(2, 1, rgba);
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
