#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "i18n/localize.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "app/setup.hpp"
#include "app/tray/tray.hpp"
#include "clipboard/store_test_support.hpp"
#include "update/update_status.hpp"

namespace nimbrel::app {
namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 3000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

struct SetUpShell : ::testing::Test {
    clipboard::test::LogCapture logs;  // keeps set-up's file logger out of this process
    clipboard::test::TempDir data;
    clipboard::test::TestApp t;
    std::shared_ptr<platform::fake::FakeWindow> main = std::make_shared<platform::fake::FakeWindow>("main");

    void SetUp() override {
        i18n::process_i18n()->apply_locale("en-US");
        t.fake.env->set("XDG_DATA_HOME", data.path().string());
        t.fake.webview->attach(t.app, nullptr, {});
        t.app->windows().add(main);
    }
    void start(bool tray_only) {
        auto settings = settings::default_settings();
        settings.tray_only = tray_only;
        std::filesystem::create_directories(data / "com.tarnwick.nimbrel");
        ASSERT_TRUE(settings::save_settings_file(settings, data / "com.tarnwick.nimbrel"));
        setup_app(*t.app);
    }
};

TEST_F(SetUpShell, BuildsTheTrayHooksThePanelAndOpensTheSettingsHalfASecondLater) {
    start(false);
    ASSERT_TRUE(t.app->state().try_get<update::UpdateService>());
    auto icon = t.fake.trays->fake(tray::kTrayId);
    ASSERT_TRUE(icon) << "no tray icon";
    EXPECT_EQ(icon->menu(), tray::tray_menu_entries(false, std::nullopt));

    ASSERT_TRUE(eventually([&] { return t.app->windows().get("settings") != nullptr; })) << "the settings did not open";
    auto sleeps = t.fake.clock->sleeps();
    EXPECT_THAT(sleeps, ::testing::Contains(500ms));

    // The panel's focus-loss handler is in place: a loss well after the show asks for a hide.
    std::atomic<int> hides{0};
    t.app->events().listen("window-will-hide", [&](const nlohmann::json&) { ++hides; });
    main->show();
    t.fake.clock->advance(1s);
    main->fire(framework::WindowEventKind::FocusLost);
    EXPECT_TRUE(eventually([&] { return hides.load() == 1; }));
}

TEST_F(SetUpShell, TrayOnlyOpensNothingAtStart) {
    start(true);
    ASSERT_TRUE(t.fake.trays->fake(tray::kTrayId));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(t.app->windows().get("settings"), nullptr);
    EXPECT_THAT(t.fake.clock->sleeps(), ::testing::Not(::testing::Contains(500ms)));
}

TEST_F(SetUpShell, WithoutATrayHostItWarnsOnceAndOpensTheSettingsEvenInBackgroundMode) {
    for (bool tray_only : {true, false}) {
        SCOPED_TRACE(tray_only ? "background mode" : "settings at start");
        clipboard::test::LogCapture fresh;
        clipboard::test::TestApp other;
        other.fake.env->set("XDG_DATA_HOME", data.path().string());
        other.fake.webview->attach(other.app, nullptr, {});
        other.app->windows().add(std::make_shared<platform::fake::FakeWindow>("main"));
        other.fake.trays->host = false;
        auto settings = settings::default_settings();
        settings.tray_only = tray_only;
        std::filesystem::create_directories(data / "com.tarnwick.nimbrel");
        ASSERT_TRUE(settings::save_settings_file(settings, data / "com.tarnwick.nimbrel"));
        setup_app(*other.app);

        ASSERT_TRUE(eventually([&] { return !fresh.matching("No StatusNotifier host or system tray").empty(); }));
        EXPECT_TRUE(eventually([&] { return other.app->windows().get("settings") != nullptr; }));
        // The desktop had its grace time to bring a tray up, looked at every half second.
        EXPECT_EQ(other.fake.trays->host_checks.load(), 7);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(fresh.matching("No StatusNotifier host or system tray").size(), 1u);
        EXPECT_EQ(fresh.matching("[Settings] Creating new window").size(), 1u) << "the settings opened twice";
    }
}

TEST_F(SetUpShell, ATrayHostThatComesUpLateIsFoundWithoutAWarning) {
    t.fake.trays->host = false;
    t.fake.trays->host_appears_at_check = 3;
    start(true);
    ASSERT_TRUE(eventually([&] { return t.fake.trays->host_checks.load() >= 3; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(t.fake.trays->host_checks.load(), 3) << "it kept looking after the tray came up";
    EXPECT_TRUE(logs.matching("No StatusNotifier host").empty());
    EXPECT_EQ(t.app->windows().get("settings"), nullptr);
}

TEST_F(SetUpShell, WithoutATrayStartUpFails) {
    t.fake.trays->fail_build = "no notification area";
    EXPECT_THROW(start(false), SetupError);
}

}  // namespace
}  // namespace nimbrel::app
