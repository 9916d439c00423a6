#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "base/base64.hpp"
#include "ocr/ocr_languages.hpp"
#include "ocr/ocr_task.hpp"
#include "ocr/tesseract_recognizer.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace nimbrel::ocr {
namespace {

// Renders two lines of text at known places with ImageMagick and answers the PNG's Base64.
std::string render(const test::TempDir& dir, const std::string& name, const char* ground, const char* ink) {
    const auto path = (dir.path() / name).string();
    const auto out = test::run_command(std::string("convert -size 800x240 xc:") + ground + " -font DejaVu-Sans -fill " + ink +
                                       " -pointsize 30 -draw \"text 40,70 'Quarterly report ready'\" -pointsize 22"
                                       " -draw \"text 400,180 'Saved 42 files'\" '" + path + "' 2>&1");
    EXPECT_TRUE(out.empty()) << out;
    const auto bytes = test::read_file(path);
    return base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(TesseractRecognition, RenderedPictureGivesItsLinesInPlace) {
    if (list_traineddata(std::string(kDefaultDataDir)).empty()) GTEST_SKIP() << "no recognition data installed";
    test::TempDir dir;
    TesseractRecognizer recognizer;
    for (const auto& [ground, ink] : {std::pair{"white", "black"}, std::pair{"'#1e1e1e'", "'#d0d0d0'"}}) {
        const auto regions = run_ocr_task(recognizer, render(dir, "p.png", ground, ink), std::string(kDefaultDataDir), "en-US");
        ASSERT_EQ(regions.size(), 2u) << ground << ": " << regions_json(regions).dump();
        EXPECT_EQ(regions[0].text, "Quarterly report ready") << ground;
        EXPECT_EQ(regions[1].text, "Saved 42 files") << ground;
        // The first line's ink starts at x = 40 and sits above the baseline at y = 70.
        EXPECT_NEAR(regions[0].x, 40.0 / 800, 0.01);
        EXPECT_NEAR(regions[0].y + regions[0].height, 70.0 / 240, 0.03);
        EXPECT_NEAR(regions[1].x, 400.0 / 800, 0.01);
        EXPECT_NEAR(regions[1].y + regions[1].height, 180.0 / 240, 0.03);
        const auto json = regions_json(regions);
        for (const auto& r : json) {
            for (const char* key : {"x", "y", "width", "height", "confidence"}) {
                const double v = r[key].get<double>();
                EXPECT_GE(v, 0.0);
                EXPECT_LE(v, 1.0);
            }
            EXPECT_GT(r["width"].get<double>(), 0.0);
            EXPECT_GT(r["confidence"].get<double>(), 0.5);
            EXPECT_LE(r["x"].get<double>() + r["width"].get<double>(), 1.0);
        }
    }
    // A picture without text gives no lines.
    const auto blank = run_ocr_task(recognizer, render(dir, "blank.png", "white", "white"), std::string(kDefaultDataDir), "en-US");
    EXPECT_TRUE(blank.empty()) << regions_json(blank).dump();
}

// Four lines of a small picture beside a dark bar at its left edge, as a cut-out of a window
// often has: every line is read whole, its first letters too.
TEST(TesseractRecognition, TextBesideADarkEdgeKeepsItsFirstLetters) {
    if (list_traineddata(std::string(kDefaultDataDir)).empty()) GTEST_SKIP() << "no recognition data installed";
    test::TempDir dir;
    const char* lines[] = {"The quick brown fox jumps over the lazy dog.", "Invoice 2026-12-17 total 1,284.50 EUR (paid)",
                           "Please reply before Friday, 10:30 am.", "Ref: ACME-77 / line four of four"};
    const auto path = (dir.path() / "edge.png").string();
    std::string draw;
    for (int i = 0; i < 4; ++i) draw += " -draw \"text 21," + std::to_string(18 + 22 * i) + " '" + lines[i] + "'\"";
    const auto out = test::run_command("convert -size 420x90 xc:white -fill '#2d2d2d' -draw 'rectangle 0,0 17,89'"
                                       " -font DejaVu-Sans -fill black -pointsize 14" + draw + " '" + path + "' 2>&1");
    ASSERT_TRUE(out.empty()) << out;
    const auto bytes = test::read_file(path);
    const auto data = base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    TesseractRecognizer recognizer;
    const auto regions = run_ocr_task(recognizer, data, std::string(kDefaultDataDir), "en-US");
    ASSERT_EQ(regions.size(), 4u) << regions_json(regions).dump();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(regions[static_cast<std::size_t>(i)].text, lines[i]);
}

// Hebrew is read right to left: the words of a line come in reading order (the rightmost first).
TEST(TesseractRecognition, RightToLeftLinesKeepTheirReadingOrder) {
    const auto installed = list_traineddata(std::string(kDefaultDataDir));
    if (std::find(installed.begin(), installed.end(), "heb") == installed.end()) GTEST_SKIP() << "no Hebrew data";
    test::TempDir dir;
    const auto path = (dir.path() / "heb.png").string();
    // ImageMagick draws letters left to right: each word is given reversed, at its place.
    const auto out = test::run_command("convert -size 800x200 xc:white -font DejaVu-Sans -fill black -pointsize 40"
                                       " -draw \"text 420,110 '\u05DD\u05D5\u05DC\u05E9'\""
                                       " -draw \"text 120,110 '\u05DD\u05DC\u05D5\u05E2'\" '" + path + "' 2>&1");
    ASSERT_TRUE(out.empty()) << out;
    const auto bytes = test::read_file(path);
    const auto b64 = base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    TesseractRecognizer recognizer;
    const auto regions = run_ocr_task(recognizer, b64, std::string(kDefaultDataDir), "he-IL");
    ASSERT_EQ(regions.size(), 1u) << regions_json(regions).dump();
    EXPECT_EQ(regions[0].text, "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD");
}

// The engine stops between two words when its deadline passes or the asker gives up, with the
// matching text, and serves the next recognition as before.
TEST(TesseractRecognition, StopsBetweenWordsAndServesTheNextRecognition) {
    if (list_traineddata(std::string(kDefaultDataDir)).empty()) GTEST_SKIP() << "no recognition data installed";
    test::TempDir dir;
    TesseractRecognizer recognizer;
    const auto picture = render(dir, "p.png", "white", "black");
    const std::string data(kDefaultDataDir);

    // Asked three times before the engine starts (a page could have gone already), then from
    // between the words: a yes there ends the recognition.
    int asks = 0;
    RecognitionStop gone;
    gone.cancelled = [&asks] { return ++asks > 3; };
    try {
        (void)run_ocr_task(recognizer, picture, data, "en-US", gone);
        FAIL() << "recognised although its page went away";
    } catch (const OcrError& e) {
        EXPECT_EQ(std::string(e.what()), kRecognitionCancelledText);
    }
    EXPECT_EQ(asks, 4);

    // The deadline passes while the engine is between words.
    asks = 0;
    RecognitionStop late;
    late.limit = std::chrono::seconds(30);
    late.cancelled = [&asks, &late] {
        if (++asks > 3) late.deadline = std::chrono::steady_clock::now();
        return false;
    };
    try {
        (void)run_ocr_task(recognizer, picture, data, "en-US", late);
        FAIL() << "recognised after the deadline";
    } catch (const OcrError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Text recognition took longer than 30 seconds and was stopped: try a smaller picture");
    }
    EXPECT_EQ(asks, 4);

    const auto regions = run_ocr_task(recognizer, picture, data, "en-US");
    ASSERT_EQ(regions.size(), 2u) << regions_json(regions).dump();
    EXPECT_EQ(regions[0].text, "Quarterly report ready");
}

}  // namespace
}  // namespace nimbrel::ocr
