#include "app/shell_windows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/application.hpp"
#include "config/declared_windows.hpp"
#include "diagnostics/usage_event.hpp"
#include "i18n/localize.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/deep_link_service.hpp"
#include "shell_fixture.hpp"
#include "test_support.hpp"
#include "support/result_text.hpp"

namespace nimbrel::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CountingTracker final : public diagnostics::UsageTracker {
public:
    bool enqueue(diagnostics::UsageEvent event) override {
        std::lock_guard g(mutex);
        names.push_back(event.name);
        return true;
    }
    std::mutex mutex;
    std::vector<std::string> names;
};

class ShellWindows : public ShellFixture {
protected:
    std::shared_ptr<CountingTracker> usage = std::make_shared<CountingTracker>();

    void SetUp() override {
        ShellFixture::SetUp();
        i18n::process_i18n()->apply_locale("en-US");
        auto tracker = std::make_shared<diagnostics::Tracker>();
        *tracker->slot.lock() = usage;
        app->state().manage<diagnostics::Tracker>(tracker);
    }

    // The window's settings as it was last built.
    config::StaticWindowSpec last_spec(const std::string& label) {
        auto specs = fake.webview->built_specs();
        for (auto it = specs.rbegin(); it != specs.rend(); ++it) {
            if (it->label == label) return *it;
        }
        ADD_FAILURE() << "no " << label << " window was built";
        return {};
    }
};

TEST_F(ShellWindows, EachOpeningReplacesTheSettingsWindowWithAFreshOne) {
    advance(5s);
    ASSERT_EQ(nimbrel::test::error_of(recreate_settings_window(*app, 31)), std::nullopt);
    auto first = window("settings");
    ASSERT_TRUE(first);
    auto spec = last_spec("settings");
    EXPECT_EQ(spec.url, "/settings.html?t=" + std::to_string(now_ms()));
    EXPECT_EQ(spec.title, "Nimbrel Settings");
    EXPECT_EQ(spec.width, 820);
    EXPECT_EQ(spec.height, 640);
    EXPECT_EQ(spec.min_width, 680);
    EXPECT_EQ(spec.min_height, 520);
    EXPECT_TRUE(spec.resizable);
    EXPECT_TRUE(spec.center);
    EXPECT_FALSE(spec.visible) << "shown before it was fitted to the cursor's monitor";
    // Centred in the work area (1920 x 1040) with the default frame of 16 x 40.
    EXPECT_EQ(first->outer_position()->x, 542);
    EXPECT_EQ(first->outer_position()->y, 180);
    EXPECT_EQ(first->inner_size()->width, 820u);
    EXPECT_EQ(first->inner_size()->height, 640u);
    EXPECT_EQ(first->is_visible(), true);
    EXPECT_THAT(first->focus_times(), ElementsAre(31u));
    auto url = spec.url;
    EXPECT_THAT(take_lines(), ElementsAre("[Settings] Creating new window url=" + url,
                                          "[Settings] Builder ready, calling build()",
                                          "[Settings] Window built in 0ms, showing", "[Settings] Window created, showing"));

    advance(1ms);
    auto sleeps_before = fake.clock->sleeps().size();
    ASSERT_EQ(nimbrel::test::error_of(recreate_settings_window(*app)), std::nullopt);
    EXPECT_TRUE(first->closed());
    auto second = window("settings");
    EXPECT_NE(second, first);
    EXPECT_GT(last_spec("settings").url, url);
    ASSERT_EQ(fake.clock->sleeps().size(), sleeps_before + 1);
    EXPECT_EQ(fake.clock->sleeps().back(), 100ms) << "no wait between closing and rebuilding";
    auto lines = take_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[Settings] Closing existing window");
}

TEST_F(ShellWindows, ASmallMonitorCutsTheSettingsWindowToItsWorkArea) {
    set_screen(1.0, {0, 0, 1024, 600});
    ASSERT_EQ(nimbrel::test::error_of(recreate_settings_window(*app)), std::nullopt);
    auto settings = window("settings");
    // 600 - 40 (frame) - 2 x 16 (margin).
    EXPECT_EQ(settings->inner_size()->width, 820u);
    EXPECT_EQ(settings->inner_size()->height, 528u);
    EXPECT_EQ(settings->outer_position()->x, 94);
    EXPECT_EQ(settings->outer_position()->y, 16);
}

TEST_F(ShellWindows, TheSettingsWindowFollowsTheCurrentLanguage) {
    i18n::process_i18n()->apply_locale("de-DE");
    ASSERT_EQ(nimbrel::test::error_of(recreate_settings_window(*app)), std::nullopt);
    EXPECT_EQ(last_spec("settings").title, i18n::localize("settingsWindow.title"));
    EXPECT_NE(last_spec("settings").title, "Nimbrel Settings");
    i18n::process_i18n()->apply_locale("en-US");
}

TEST_F(ShellWindows, ThePageCommandTracksEachOpeningAndRejectsAFailedBuildWithItsText) {
    auto answer = call("open_settings_window", {}, "main");
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(answer.value.is_null());
    answer = call("open_settings_window", {}, "main");
    EXPECT_TRUE(answer.ok);
    EXPECT_THAT(usage->names, ElementsAre("settings_opened", "settings_opened"));
    take_lines();

    app->windows().remove("settings");
    fake.webview->fail_creation = "cannot open the display";
    answer = call("open_settings_window", {}, "main");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "cannot open the display");
    EXPECT_EQ(usage->names.size(), 2u) << "a failed opening was tracked";
    auto lines = take_lines();
    EXPECT_THAT(lines, ::testing::Contains("[Settings] Failed to create window after 0ms: cannot open the display"));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains("[Settings] Window created, showing")));
}

TEST_F(ShellWindows, ClosingTheSettingsWindow) {
    auto answer = call("close_settings_window");
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(answer.value.is_null());
    ASSERT_EQ(nimbrel::test::error_of(recreate_settings_window(*app)), std::nullopt);
    auto settings = window("settings");
    EXPECT_TRUE(call("close_settings_window").ok);
    EXPECT_TRUE(settings->closed());
}

TEST_F(ShellWindows, TheUserGuideOpensFreshWithoutLogLines) {
    auto answer = call("open_user_guide_window", {}, "settings");
    EXPECT_TRUE(answer.ok);
    auto guide = window("user-guide");
    ASSERT_TRUE(guide);
    auto spec = last_spec("user-guide");
    EXPECT_EQ(spec.url, "/user-guide.html");
    EXPECT_EQ(spec.title, "Nimbrel User Guide");
    EXPECT_EQ(spec.width, 720);
    EXPECT_EQ(spec.height, 860);
    EXPECT_EQ(spec.min_width, std::nullopt);
    EXPECT_TRUE(spec.resizable);
    EXPECT_TRUE(spec.center);
    EXPECT_EQ(guide->inner_size()->width, 720u);
    EXPECT_EQ(guide->inner_size()->height, 860u);
    EXPECT_EQ(guide->is_visible(), true);
    EXPECT_EQ(guide->is_focused(), true);

    EXPECT_TRUE(call("open_user_guide_window", {}, "settings").ok);
    EXPECT_TRUE(guide->closed());
    EXPECT_THAT(take_lines(), IsEmpty());

    app->windows().remove("user-guide");
    fake.webview->fail_creation = "no room";
    answer = call("open_user_guide_window", {}, "settings");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "no room");
    EXPECT_THAT(take_lines(), IsEmpty());
}

TEST_F(ShellWindows, ASecondLaunchBringsTheSettingsUpWithTheLaunchsTime) {
    on_second_instance(*app, platform::SecondLaunch{{"/usr/bin/nimbrel"}, "/", 8080});
    auto settings = window("settings");
    ASSERT_TRUE(settings);
    // Built and focused, then focused again by open_settings, both with the launch's time.
    EXPECT_THAT(settings->focus_times(), ElementsAre(8080u, 8080u));
}

// A burst of second launches (here 300, in batches as the main loop takes them) builds the
// settings window once; later launches of the burst only focus it. A launch after a quiet moment
// rebuilds it as before.
TEST_F(ShellWindows, ABurstOfSecondLaunchesBuildsTheSettingsWindowOnce) {
    auto settings_builds = [&] {
        std::size_t n = 0;
        for (const auto& spec : fake.webview->built_specs()) n += spec.label == "settings";
        return n;
    };
    std::uint32_t time = 100;
    for (int batch = 0; batch < 30; ++batch) {
        std::vector<platform::SecondLaunch> launches;
        for (int i = 0; i < 10; ++i) launches.push_back({{"/usr/bin/nimbrel"}, "/", ++time});
        on_second_launches(*app, launches);
        advance(300ms);
    }
    EXPECT_EQ(settings_builds(), 1u);
    auto settings = window("settings");
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->closed());
    EXPECT_EQ(settings->focus_times().back(), time) << "the last launch of the burst did not focus the window";

    advance(kSecondLaunchBurst);
    on_second_instance(*app, platform::SecondLaunch{{"/usr/bin/nimbrel"}, "/", 9000});
    EXPECT_EQ(settings_builds(), 2u);
    EXPECT_TRUE(settings->closed());

    // The user closed the window during a burst: the next launch builds it again.
    app->windows().remove("settings");
    on_second_instance(*app, platform::SecondLaunch{{"/usr/bin/nimbrel"}, "/", 9001});
    EXPECT_EQ(settings_builds(), 3u);
}

// The browser's way back from a sign-in is a launch with a link: the link's handler opens the
// window (on the account's tab); the launch itself does not build it a second time.
TEST_F(ShellWindows, ALaunchWithALinkLeavesTheSettingsWindowToTheLinksHandler) {
    app->state().manage(std::make_shared<framework::DeepLinkService>(app->events(), std::vector<std::string>{"nimbrel"}));
    std::vector<nlohmann::json> links;
    app->events().listen(framework::kDeepLinkEvent, [&](const nlohmann::json& p) { links.push_back(p); });
    on_second_instance(*app, platform::SecondLaunch{{"/usr/bin/nimbrel", "nimbrel://adb2c/api/auth?code=1"}, "/", 70});
    EXPECT_EQ(links.size(), 1u);
    EXPECT_EQ(window("settings"), nullptr);
    // A batch with a plain launch in it brings the window up as before.
    on_second_launches(*app, {platform::SecondLaunch{{"/usr/bin/nimbrel", "nimbrel://adb2c/api/auth?code=2"}, "/", 71},
                              platform::SecondLaunch{{"/usr/bin/nimbrel"}, "/", 72}});
    EXPECT_EQ(links.size(), 2u);
    auto settings = window("settings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->focus_times().back(), 72u);
}

TEST_F(ShellWindows, FocusingAMissingWindowDoesNothing) {
    focus_window(*app, "user-guide", 5);
    EXPECT_EQ(app->windows().get("user-guide"), nullptr);
    auto guide = add_window("user-guide");
    focus_window(*app, "user-guide", 5);
    EXPECT_EQ(guide->is_visible(), true);
    EXPECT_THAT(guide->focus_times(), ElementsAre(5u));
}

TEST_F(ShellWindows, NewWindowsOpenInThePageThemesBackgroundKeptAcrossStarts) {
    testing::TempDir home;
    fake.env->set("HOME", home.path().string());
    std::filesystem::create_directories(home / ".local/share/com.tarnwick.nimbrel");
    // Nothing reported yet: the light page background.
    ASSERT_EQ(nimbrel::test::error_of(recreate_settings_window(*app)), std::nullopt);
    EXPECT_EQ(last_spec("settings").background_rgb, 0xffffffu);
    ASSERT_TRUE(call("set_page_theme", {{"dark", true}}, "settings").ok);
    ASSERT_EQ(nimbrel::test::error_of(recreate_user_guide_window(*app)), std::nullopt);
    EXPECT_EQ(last_spec("user-guide").background_rgb, 0x1a1b1cu);
    EXPECT_EQ(testing::read_file(home / ".local/share/com.tarnwick.nimbrel/page-theme"), "dark\n");

    // The next start reads it before any page has said anything.
    platform::fake::FakePlatform next;
    next.env->set("HOME", home.path().string());
    auto again = std::make_shared<framework::App>(next.platform());
    next.webview->attach(again, nullptr, {});
    ASSERT_EQ(nimbrel::test::error_of(recreate_settings_window(*again)), std::nullopt);
    EXPECT_EQ(next.webview->built_specs().back().background_rgb, 0x1a1b1cu);
    EXPECT_FALSE(call("set_page_theme", {{"dark", "yes"}}, "settings").ok) << "a non-boolean is refused";
}

TEST_F(ShellWindows, HotkeyRecordingAsksTheCallingWindowForTheKeyboard) {
    ASSERT_EQ(nimbrel::test::error_of(recreate_settings_window(*app)), std::nullopt);
    // The fake window cannot take the keyboard: the page hears why.
    auto answer = call("set_hotkey_recording", {{"active", true}}, "settings");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "this window cannot take the keyboard");
    answer = call("set_hotkey_recording", {{"active", true}}, "user-guide");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "no window user-guide");
}

}  // namespace
}  // namespace nimbrel::app
