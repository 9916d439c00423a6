#include "app/webview_wiring.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "app/setup.hpp"
#include "app/tray/tray.hpp"
#include "framework/autostart_service.hpp"
#include "framework/deep_link_service.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/page_call.hpp"

namespace nimbrel::app {
namespace {

using ::testing::ElementsAre;

struct Answer {
    int count = 0;
    bool ok = false;
    nlohmann::json value;
};

class WebviewWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("nimbrel-wiring-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        fake.env->set("HOME", dir.string());
        fake.env->set("XDG_DATA_HOME", (dir / "data").string());
        // The update schedule's thread sleeps on the same virtual clock, and each of its sleeps
        // moves the clock: the engine's start delay is timed here without it.
        fake.env->set("NIMBREL_TEST_UPDATE_SCHEDULE", "off");
        app = std::make_shared<framework::App>(fake.platform());
    }
    void TearDown() override {
        app->workers().wait_idle();
        std::filesystem::remove_all(dir);
    }

    std::shared_ptr<Answer> call(const std::string& command, nlohmann::json args, const std::string& label) {
        auto answer = std::make_shared<Answer>();
        platform::PageCall c{command, std::move(args), label, 1, framework::Reply([answer](bool ok, nlohmann::json v) {
                                 ++answer->count;
                                 answer->ok = ok;
                                 answer->value = std::move(v);
                             })};
        fake.webview->channel()->page_call(std::move(c));
        return answer;
    }

    std::filesystem::path dir;
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app;
};

TEST_F(WebviewWiringTest, DeclaredWindowsAreRegisteredHiddenInOrder) {
    connect_webview(app, nullptr);
    create_declared_windows(*app);
    EXPECT_THAT(fake.webview->created_labels(),
                ElementsAre("main", "screenshot-overlay", "scroll-capture-overlay", "scroll-capture-controls",
                            "recording-overlay", "recording-controls", "translate-hud", "capture-frame-overlay"));
    for (const auto& label : fake.webview->created_labels()) {
        auto w = app->windows().get(label);
        ASSERT_NE(w, nullptr) << label;
        EXPECT_EQ(w->is_visible(), false) << label;
    }
    EXPECT_FALSE(fake.webview->engine_started());
}

// The engine starts after crash recovery, in the local data folder, and only once set-up is over
// and the tray icon had the main loop for a moment: its first view holds the main thread for a
// few hundred milliseconds.
TEST_F(WebviewWiringTest, TheEngineStartsInTheLocalDataFolderShortlyAfterSetup) {
    connect_webview(app, nullptr);
    auto roaming = dir / "data" / "com.tarnwick.nimbrel";
    bool settings_existed = false;
    bool tray_existed = false;
    fake.webview->on_start_engine = [&](const platform::EngineFolders&) {
        settings_existed = std::filesystem::exists(roaming / "settings.json");
        tray_existed = fake.trays->fake(tray::tray_id()) != nullptr;
    };
    setup_app(*app);
    fake.main_loop->drain();
    EXPECT_FALSE(fake.webview->engine_started());
    fake.clock->advance(kWebEngineStartDelay - std::chrono::milliseconds(1));
    fake.main_loop->drain();
    EXPECT_FALSE(fake.webview->engine_started());
    fake.clock->advance(std::chrono::milliseconds(1));
    fake.main_loop->drain();
    ASSERT_TRUE(fake.webview->engine_started());
    auto folders = fake.webview->engine_folders();
    ASSERT_TRUE(folders.has_value());
    EXPECT_EQ(folders->data, roaming / "webkit" / "data");
    EXPECT_EQ(folders->cache, roaming / "webkit" / "cache");
    EXPECT_TRUE(settings_existed);
    EXPECT_TRUE(tray_existed);
}

TEST_F(WebviewWiringTest, AnEngineThatCannotStartEndsTheProgramAsAFailedSetup) {
    connect_webview(app, nullptr);
    fake.webview->on_start_engine = [](const platform::EngineFolders&) {
        throw platform::WebviewError("cannot create the browser profile");
    };
    setup_app(*app);
    EXPECT_EXIT(
        {
            fake.clock->advance(kWebEngineStartDelay);
            fake.main_loop->drain();
        },
        ::testing::ExitedWithCode(101), "Failed to setup app: cannot create the browser profile");
}

TEST_F(WebviewWiringTest, PageCallsReachTheProgramsCommandTable) {
    connect_webview(app, nullptr);
    auto missing = call("record_frontend_log", {{"level", "info"}}, "main");
    EXPECT_EQ(missing->count, 1);
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(missing->value,
              "invalid args `target` for command `record_frontend_log`: command record_frontend_log missing required "
              "key target");
    auto unknown = call("close_preview_windows", nlohmann::json::object(), "preview");
    EXPECT_EQ(unknown->value, "Command close_preview_windows not found");
    auto ok = call("record_frontend_log", {{"level", "info"}, {"target", "t"}, {"message", "m"}}, "user-guide");
    EXPECT_TRUE(ok->ok);
}

TEST_F(WebviewWiringTest, FrameworkOperationsFollowTheGrantOfTheCallingWindow) {
    connect_webview(app, nullptr);
    auto refused = call("plugin:autostart|enable", nlohmann::json::object(), "user-guide");
    EXPECT_EQ(refused->value, "Command plugin:autostart|enable not allowed by ACL");
    auto keystroke = call("plugin:event|listen", {{"event", "x"}, {"handler", 1}}, "keystroke-overlay");
    EXPECT_EQ(keystroke->value, "Command plugin:event|listen not allowed by ACL");
    auto version = call("plugin:app|version", nlohmann::json::object(), "settings");
    EXPECT_EQ(version->value, NIMBREL_PROJECT_VERSION);
    // Emitting is withdrawn from every window: a page could otherwise forge a deep link.
    auto emit = call("plugin:event|emit", {{"event", "deep-link://new-url"}, {"payload", {"nimbrel://x"}}}, "main");
    EXPECT_EQ(emit->value, "Command plugin:event|emit not allowed by ACL");
    auto update = call("plugin:updater|check", nlohmann::json::object(), "settings");
    EXPECT_EQ(update->value, "Command plugin:updater|check not allowed by ACL");
}

TEST_F(WebviewWiringTest, TheSettingsWindowSwitchesAutostartThroughTheService) {
    connect_webview(app, nullptr);
    // Without the service the granted calls are refused as not available.
    EXPECT_EQ(call("plugin:autostart|is_enabled", nlohmann::json::object(), "settings")->value,
              "Command plugin:autostart|is_enabled not available");
    app->state().manage<framework::AutostartService>(std::make_shared<framework::AutostartService>(
        framework::AutostartEntry{dir / "config/autostart", "com.tarnwick.nimbrel.desktop", "Nimbrel", "/usr/bin/nimbrel"}));
    EXPECT_EQ(call("plugin:autostart|is_enabled", nlohmann::json::object(), "settings")->value, false);
    auto enabled = call("plugin:autostart|enable", nlohmann::json::object(), "settings");
    EXPECT_TRUE(enabled->ok);
    EXPECT_TRUE(std::filesystem::exists(dir / "config/autostart/com.tarnwick.nimbrel.desktop"));
    EXPECT_EQ(call("plugin:autostart|is_enabled", nlohmann::json::object(), "settings")->value, true);
    EXPECT_TRUE(call("plugin:autostart|disable", nlohmann::json::object(), "settings")->ok);
    EXPECT_FALSE(std::filesystem::exists(dir / "config/autostart/com.tarnwick.nimbrel.desktop"));
}

TEST_F(WebviewWiringTest, DeepLinksOfTheLaunchAreTheCurrentLinks) {
    connect_webview(app, nullptr);
    EXPECT_EQ(call("plugin:deep-link|get_current", nlohmann::json::object(), "settings")->value, nullptr);
    auto links = std::make_shared<framework::DeepLinkService>(app->events(), std::vector<std::string>{"nimbrel"});
    app->state().manage<framework::DeepLinkService>(links);
    EXPECT_EQ(call("plugin:deep-link|get_current", nlohmann::json::object(), "settings")->value, nullptr);
    links->handle_launch({"/usr/bin/nimbrel", "nimbrel://auth?code=1"});
    EXPECT_EQ(call("plugin:deep-link|get_current", nlohmann::json::object(), "settings")->value,
              nlohmann::json::array({"nimbrel://auth?code=1"}));
}

TEST_F(WebviewWiringTest, WithoutATableEveryPageIsNotFound) {
    auto r = serve_app_page(nullptr, "/index.html");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "asset not found: /index.html");
}

TEST_F(WebviewWiringTest, NativeEventsReachListeningPages) {
    connect_webview(app, nullptr);
    ASSERT_TRUE(call("plugin:event|listen", {{"event", "language-changed"}, {"handler", 4}}, "settings")->ok);
    app->events().emit("language-changed", "de-DE");
    auto scripts = fake.webview->scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].view, 1u);
    EXPECT_THAT(scripts[0].script, ::testing::HasSubstr("\"de-DE\""));
}

}  // namespace
}  // namespace nimbrel::app
