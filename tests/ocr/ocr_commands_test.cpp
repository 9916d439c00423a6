#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/command_table.hpp"
#include "settings/settings.hpp"
#include "base/png_codec.hpp"
#include "base/base64.hpp"
#include "framework/app.hpp"
#include "ocr/ocr_commands.hpp"
#include "ocr/ocr_languages.hpp"
#include "ocr/ocr_task.hpp"
#include "ocr/tesseract_recognizer.hpp"
#include "platform/fake/fake_platform.hpp"
#include "support/temp_dir.hpp"

namespace nimbrel::ocr {
namespace {

// Answers with scripted lines and remembers what it was asked.
class ScriptedRecognizer final : public TextRecognizer {
public:
    std::vector<std::string> installed_languages(const std::string& data_dir) override { return list_traineddata(data_dir); }
    std::vector<RecognizedLine> recognize(const std::string&, const std::string& languages, const GrayImage& image) override {
        std::lock_guard g(mutex);
        asked_languages = languages;
        seen_width = image.width;
        seen_first_pixel = image.pixels.empty() ? 0 : image.pixels[0];
        return lines;
    }
    std::mutex mutex;
    std::vector<RecognizedLine> lines;
    std::string asked_languages;
    std::uint32_t seen_width = 0;
    std::uint8_t seen_first_pixel = 0;
};

struct Answer {
    bool ok;
    nlohmann::json value;
};

struct Harness {
    test::TempDir data;
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>();

    explicit Harness(std::string language, std::shared_ptr<TextRecognizer> engine = nullptr) {
        fake.env->set("TESSDATA_PREFIX", data.path().string());
        auto s = app::default_settings();
        s.language = std::move(language);
        app->state().manage<app::SettingsState>(std::make_shared<app::SettingsState>(s));
        app->state().manage<OcrService>(std::make_shared<OcrService>(OcrService{engine ? engine : recognizer}));
    }
    void install(const std::string& code) { test::write_file(data.path() / (code + ".traineddata"), "x"); }

    Answer call(const std::string& command, nlohmann::json args) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Answer> answer;
        framework::Invocation inv{command, std::move(args), "preview", app, framework::Reply([&](bool ok, nlohmann::json v) {
                                      std::lock_guard g(m);
                                      answer = Answer{ok, std::move(v)};
                                      cv.notify_all();
                                  })};
        EXPECT_TRUE(app::page_commands().dispatch(std::move(inv)));
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); }));
        return answer.value_or(Answer{false, "no answer"});
    }
};

std::string dark_picture_base64() {
    std::vector<std::uint8_t> rgba(100 * 50 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = rgba[i + 1] = rgba[i + 2] = 20;
        rgba[i + 3] = 255;
    }
    return clipboard::base64_encode(*capture::encode_rgba_png(100, 50, rgba));
}

TEST(OcrCommands, WithoutLanguageDataNothingIsOffered) {
    // The real engine, with TESSDATA_PREFIX at an empty folder.
    Harness h("en-US", std::make_shared<TesseractRecognizer>());
    auto available = h.call("ocr_available", nlohmann::json::object());
    ASSERT_TRUE(available.ok);
    EXPECT_EQ(available.value, false);
    auto recognised = h.call("recognize_text", {{"data", dark_picture_base64()}});
    EXPECT_FALSE(recognised.ok);
    EXPECT_EQ(recognised.value, "No OCR language packs installed on this system");
    // Orientation data alone is no language.
    h.install("osd");
    EXPECT_EQ(h.call("ocr_available", nlohmann::json::object()).value, false);
}

TEST(OcrCommands, RecognisesWithTheInterfaceLanguageAndAnswersRegions) {
    Harness h("de-DE");
    h.install("deu");
    h.install("eng");
    h.install("osd");
    h.recognizer->lines = {{"Zweite Zeile\n", {{10, 30, 90, 40}}, 70}, {"Erste\n", {{10, 5, 50, 15}}, 95}};
    EXPECT_EQ(h.call("ocr_available", nlohmann::json::object()).value, true);
    auto answer = h.call("recognize_text", {{"data", dark_picture_base64()}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(h.recognizer->asked_languages, "deu+eng");
    EXPECT_EQ(h.recognizer->seen_width, 100u);
    EXPECT_EQ(h.recognizer->seen_first_pixel, 235) << "a dark picture reaches the engine inverted";
    ASSERT_EQ(answer.value.size(), 2u);
    EXPECT_EQ(answer.value[0]["text"], "Erste");
    EXPECT_DOUBLE_EQ(answer.value[0]["y"].get<double>(), 0.1);
    EXPECT_DOUBLE_EQ(answer.value[1]["width"].get<double>(), 0.8);
    EXPECT_DOUBLE_EQ(answer.value[1]["confidence"].get<double>(), 0.7);
}

TEST(OcrCommands, FailureTexts) {
    Harness h("system");
    h.install("eng");
    struct Case {
        nlohmann::json args;
        std::string prefix;
    };
    const std::string text_b64 = clipboard::base64_encode(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '!'});
    const Case cases[] = {
        {{{"data", "not base64!"}}, "Base64 decode failed: "},
        {{{"data", "aGk"}}, "Base64 decode failed: "},  // padding missing
        {{{"data", text_b64}}, "Image decode failed: "},
        {{{"data", 42}}, "invalid args `data` for command `recognize_text`"},
        {nlohmann::json::object(), "invalid args `data` for command `recognize_text`: command recognize_text missing"},
    };
    for (const auto& c : cases) {
        auto answer = h.call("recognize_text", c.args);
        EXPECT_FALSE(answer.ok) << c.args;
        ASSERT_TRUE(answer.value.is_string()) << answer.value;
        EXPECT_TRUE(answer.value.get<std::string>().starts_with(c.prefix)) << answer.value;
    }
}

}  // namespace
}  // namespace nimbrel::ocr
