#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "app/command_table.hpp"
#include "framework/invocation.hpp"
#include "settings/settings.hpp"
#include "base/png_codec.hpp"
#include "base/base64.hpp"
#include "framework/app.hpp"
#include "ocr/ocr_commands.hpp"
#include "ocr/ocr_languages.hpp"
#include "ocr/ocr_task.hpp"
#include "ocr/tesseract_recognizer.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_window.hpp"
#include "support/temp_dir.hpp"
#include "log_capture.hpp"

namespace nimbrel::ocr {
namespace {

// Answers with scripted lines and remembers what it was asked.
class ScriptedRecognizer final : public TextRecognizer {
public:
    std::vector<std::string> installed_languages(const std::string& data_dir) override { return list_traineddata(data_dir); }
    std::vector<RecognizedLine> recognize(const std::string&, const std::string& languages, const GrayImage& image,
                                          const RecognitionStop& stop) override {
        {
            std::lock_guard g(mutex);
            asked_languages = languages;
            seen_width = image.width;
            seen_first_pixel = image.pixels.empty() ? 0 : image.pixels[0];
            seen_deadline = stop.deadline;
            started = true;
        }
        started_cv.notify_all();
        // A long recognition: runs until its stop says so (or the test gives up).
        for (int i = 0; endless && i < 1000; ++i) {
            check_recognition_stop(stop);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A step that hears no stop: runs until the test lets it go.
        for (int i = 0; stubborn && !release && i < 2000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (then_fail) throw OcrError(*then_fail);
        return lines;
    }
    bool wait_started() {
        std::unique_lock lock(mutex);
        return started_cv.wait_for(lock, std::chrono::seconds(10), [this] { return started; });
    }
    std::mutex mutex;
    std::condition_variable started_cv;
    bool started = false;
    bool endless = false;
    bool stubborn = false;
    std::atomic<bool> release{false};
    // What the engine ends with once let go.
    std::optional<std::string> then_fail;
    std::vector<RecognizedLine> lines;
    std::string asked_languages;
    std::uint32_t seen_width = 0;
    std::uint8_t seen_first_pixel = 0;
    std::chrono::steady_clock::time_point seen_deadline{};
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
        auto s = settings::default_settings();
        s.language = std::move(language);
        app->state().manage<settings::SettingsState>(std::make_shared<settings::SettingsState>(s));
        app->state().manage<OcrService>(std::make_shared<OcrService>(OcrService{engine ? engine : recognizer}));
    }
    void install(const std::string& code) { test::write_file(data.path() / (code + ".traineddata"), "x"); }

    // `meanwhile` runs on this thread while the command works; it can ask whether it answered.
    using Meanwhile = std::function<void(const std::function<bool()>& answered)>;
    Answer call(const std::string& command, nlohmann::json args, const Meanwhile& meanwhile = {}) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Answer> answer;
        framework::Invocation inv{command, std::move(args), "preview", app, framework::Reply([&](bool ok, nlohmann::json v) {
                                      std::lock_guard g(m);
                                      answer = Answer{ok, std::move(v)};
                                      cv.notify_all();
                                  })};
        EXPECT_TRUE(app::page_commands().dispatch(std::move(inv)));
        if (meanwhile) meanwhile([&] {
            std::lock_guard g(m);
            return answer.has_value();
        });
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
    return base::base64_encode(*base::encode_rgba_png(100, 50, rgba));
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

// A recognition has a deadline, and stops when the window of the page that asked goes away
// (closed, or replaced by a new one under its label): nobody waits for its answer any more.
TEST(OcrCommands, ARecognitionStopsWhenItsPageGoesAway) {
    struct Case {
        const char* name;
        bool rebuilt;  // a new window under the same label instead of none
    };
    for (const auto& c : {Case{"closed", false}, Case{"replaced", true}}) {
        Harness h("en-US");
        h.install("eng");
        h.recognizer->endless = true;
        h.app->windows().add(std::make_shared<platform::fake::FakeWindow>("preview"));
        const auto asked = std::chrono::steady_clock::now();
        auto answer = h.call("recognize_text", {{"data", dark_picture_base64()}}, [&](const auto&) {
            ASSERT_TRUE(h.recognizer->wait_started());
            if (c.rebuilt) {
                h.app->windows().add(std::make_shared<platform::fake::FakeWindow>("preview"));
            } else {
                h.app->windows().remove("preview");
            }
        });
        EXPECT_FALSE(answer.ok) << c.name;
        EXPECT_EQ(answer.value, std::string(kRecognitionCancelledText)) << c.name;
        // The deadline is the command's time limit from the moment it was asked.
        const auto limit = h.recognizer->seen_deadline - asked;
        EXPECT_GE(limit, std::chrono::seconds(29)) << c.name;
        EXPECT_LE(limit, std::chrono::seconds(31)) << c.name;
    }
}

// Some steps of the engine (page layout, paragraphs) hear no stop: the page is answered at the
// time limit all the same, and what the engine finishes later is dropped.
TEST(OcrCommands, ThePageIsAnsweredAtTheTimeLimitWhateverTheEngineStillDoes) {
    Harness h("en-US");
    h.install("eng");
    h.recognizer->stubborn = true;
    auto answer = h.call("recognize_text", {{"data", dark_picture_base64()}}, [&](const auto& answered) {
        ASSERT_TRUE(h.recognizer->wait_started());
        h.fake.clock->advance(std::chrono::seconds(29));
        h.fake.main_loop->drain();
        EXPECT_FALSE(answered());
        h.fake.clock->advance(std::chrono::seconds(2));
        h.fake.main_loop->drain();
        EXPECT_TRUE(answered());
    });
    h.recognizer->release = true;
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, recognition_timeout_text(kRecognitionTimeLimit));
}

// The engine may first look for a stop after the deadline (a long first step on a loaded
// machine): when the page went away before, the log still says that this is why it ended.
TEST(OcrCommands, ARecognitionWhosePageWentAwayIsLoggedAsCancelledWhateverEndedIt) {
    auto& logs = testing::LogCapture::instance();
    Harness h("en-US");
    h.install("eng");
    h.recognizer->stubborn = true;
    h.recognizer->then_fail = recognition_timeout_text(kRecognitionTimeLimit);
    h.app->windows().add(std::make_shared<platform::fake::FakeWindow>("preview"));
    logs.clear();
    auto answer = h.call("recognize_text", {{"data", dark_picture_base64()}}, [&](const auto&) {
        ASSERT_TRUE(h.recognizer->wait_started());
        h.app->windows().remove("preview");
        h.recognizer->release = true;
    });
    h.app->workers().wait_idle();
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(logs.contains("[OCR] Text recognition was cancelled: its window closed"));
    EXPECT_FALSE(logs.contains("[OCR] Text recognition took longer"));
}

TEST(OcrCommands, FailureTexts) {
    Harness h("system");
    h.install("eng");
    struct Case {
        nlohmann::json args;
        std::string prefix;
    };
    const std::string text_b64 = base::base64_encode(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '!'});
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
