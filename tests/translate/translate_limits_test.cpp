// The translation command against a service that sends megabytes of error text, or an error
// event written to forge log lines: the page and the log get a short text on one line each.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>

#include "account/auth_manager.hpp"
#include "app/command_table.hpp"
#include "app/logging/daily_file_writer.hpp"
#include "app/logging/init_logging.hpp"
#include "framework/app.hpp"
#include "framework/invocation.hpp"
#include "log_capture.hpp"
#include "platform/fake/fake_platform.hpp"
#include "settings/settings.hpp"
#include "support/peak_memory.hpp"
#include "support/service_double.hpp"
#include "support/temp_dir.hpp"
#include "translate/translate_client.hpp"

namespace nimbrel::translate {
namespace {

using nlohmann::json;
using testing::kMiB;

const std::string kEndpoint(kTranslatePath);

struct CommandAnswer {
    bool ok = false;
    json value;
};

// translate_start as the popup calls it, on the fake platform against the double.
struct TranslateCommand : ::testing::Test {
    testing::ServiceDouble service;
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    std::shared_ptr<settings::SettingsState> settings = std::make_shared<settings::SettingsState>(settings::default_settings());
    std::shared_ptr<account::AuthManager> auth = std::make_shared<account::AuthManager>();
    std::mutex mutex;
    std::vector<std::string> page_errors;  // the messages of "translate:error"

    void SetUp() override {
        service.add_session("sess-t", "acct-t", "t@example.test", "T");
        auth->service_base = service.base();
        *auth->session.lock() = account::AuthSession{"sess-t", "acct-t", "t@example.test", "T", "google"};
        app->state().manage<settings::SettingsState>(settings);
        app->state().manage<account::AuthManager>(auth);
        app->events().listen("translate:error", [this](const framework::EventPayload& payload) {
            std::lock_guard g(mutex);
            page_errors.push_back(payload["message"].get<std::string>());
        });
        testing::LogCapture::instance().clear();
    }
    void TearDown() override { testing::LogCapture::instance().forward_to(nullptr); }

    CommandAnswer start(const std::string& text) {
        auto promise = std::make_shared<std::promise<CommandAnswer>>();
        auto future = promise->get_future();
        framework::Invocation inv;
        inv.command = "translate_start";
        inv.args = {{"text", text}};
        inv.window_label = "translate-popup";
        inv.app = app;
        inv.reply = framework::Reply(
            [promise](bool ok, json v) { promise->set_value(CommandAnswer{ok, std::move(v)}); });
        EXPECT_TRUE(app::invoke_handler(std::move(inv)));
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "no answer"};
        return future.get();
    }
    std::vector<std::string> errors() {
        std::lock_guard g(mutex);
        return page_errors;
    }
};

// Error replies of 5 MB and 20 MB on every attempt: the page's text and every log line hold the
// status and at most the start of the body, and the program does not hold the megabytes.
TEST_F(TranslateCommand, AHugeErrorReplyReachesThePageAndTheLogShort) {
    struct Case {
        const char* name;
        std::size_t body_bytes;
        std::string error;
    };
    const Case cases[] = {
        {"5 MB: its start", 5'000'000, "API error 500 Internal Server Error: " + std::string(300, 'E') + "\u2026"},
        {"20 MB: above the reply limit", 20'000'000,
         "API error 500 Internal Server Error: the reply is larger than 8 MiB"},
    };
    for (const auto& c : cases) {
        service.reset();
        service.add_session("sess-t", "acct-t", "t@example.test", "T");
        const json length = json::array({json::array({"Content-Length", std::to_string(c.body_bytes)})});
        const json body = {{"piece", std::string(1000, 'E')}, {"times", c.body_bytes / 1000}};
        service.program("POST", kEndpoint, json::array({{{"status", 500}, {"headers", length}, {"repeat", body}}}));
        testing::LogCapture::instance().clear();
        {
            std::lock_guard g(mutex);
            page_errors.clear();
        }
        CommandAnswer answer;
        const auto growth = testing::peak_memory_growth([&] { answer = start("hello"); });
        EXPECT_FALSE(answer.ok) << c.name;
        EXPECT_EQ(answer.value, c.error) << c.name;
        EXPECT_EQ(errors(), std::vector<std::string>{c.error}) << c.name;
        EXPECT_EQ(service.requests(kEndpoint).size(), 3u) << c.name;
        std::size_t longest = 0;
        for (const auto& r : testing::LogCapture::instance().records()) longest = std::max(longest, r.message.size());
        EXPECT_LT(longest, 1000u) << c.name;
        // Three attempts; today's client held each body whole, several times over.
        EXPECT_LT(growth, 48 * kMiB) << c.name;
    }
}

// An error event whose message carries a line feed, a forged dated line and an escape sequence:
// the log file gets one line for it, dated, with no raw control byte.
TEST_F(TranslateCommand, AnErrorEventCannotForgeALogLine) {
    nimbrel::test::TempDir dir;
    constexpr std::int64_t kNow = 1'797'275'702'123'456;  // 2026-12-14T19:15:02.123456Z
    auto writer = std::make_shared<app::DailyFileWriter>(dir.path(), kNow);
    writer->start();
    testing::LogCapture::instance().forward_to(
        app::make_log_pipeline(std::string("info"), writer, [] { return kNow; }, false));
    const std::string message = "Overloaded\n2026-12-14T19:15:03.000000Z  INFO nimbrel_lib::auth: [Auth] forged\x1b[2J";
    const json error = {{"error", {{"type", "overloaded_error"}, {"message", message}}}};
    const std::string event = "data: " + error.dump() + "\n\n";
    service.program("POST", kEndpoint, json::array({{{"status", 200}, {"body", event}}}));

    auto answer = start("hello");
    testing::LogCapture::instance().forward_to(nullptr);
    writer->flush();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "API error: " + message + " (overloaded_error)");

    std::ifstream in(dir.path() / "nimbrel.log.2026-12-14");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "2026-12-14T19:15:02.123456Z ERROR nimbrel_lib::translate: [Translate] API error: Overloaded\\n"
              "2026-12-14T19:15:03.000000Z  INFO nimbrel_lib::auth: [Auth] forged\\x1b[2J (overloaded_error)");
}

}  // namespace
}  // namespace nimbrel::translate
