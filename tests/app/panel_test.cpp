#include "app/panel/main_panel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "app/hotkeys/hotkey_service.hpp"
#include "settings/settings.hpp"
#include "shell_fixture.hpp"

namespace nimbrel::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Panel : public ShellFixture {
protected:
    std::shared_ptr<platform::fake::FakeWindow> main;

    void SetUp() override {
        ShellFixture::SetUp();
        main = add_window("main");
        panel::attach_main_window_handlers(*app);
    }

    // The panel shown at a moment well past any grace period, the events and threads of the show
    // forgotten.
    void shown() {
        advance(10s);
        panel::show_main_panel(*app);
        ASSERT_EQ(main->is_visible(), true);
        forget_threads();
        take_events();
        take_lines();
    }
};

TEST_F(Panel, ToggleActsOnlyOutsideTheGracePeriod) {
    struct Row {
        std::int64_t since_stamp_ms;  // negative: the stamp lies in the future
        bool visible;
        const char* outcome;  // "skip", "show" or "hide"
    };
    const std::vector<Row> rows = {
        {0, false, "skip"},   {349, true, "skip"},     {-5000, false, "skip"}, {350, false, "show"},
        {350, true, "hide"},  {60000, true, "hide"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.since_stamp_ms << " ms, visible " << row.visible);
        advance(1min);
        auto stamp = static_cast<std::uint64_t>(static_cast<std::int64_t>(now_ms()) - row.since_stamp_ms);
        flags().last_dialog_close_ms = stamp;
        if (row.visible) main->show(); else main->hide();
        take_events();
        take_lines();

        panel::toggle_window(*app);

        auto lines = take_lines();
        auto events = take_events();
        std::string outcome(row.outcome);
        if (outcome == "skip") {
            EXPECT_THAT(lines, ElementsAre("[Tray] toggle_window: in grace period, skipping"));
            EXPECT_THAT(events, IsEmpty());
            EXPECT_EQ(main->is_visible(), row.visible);
            EXPECT_EQ(flags().last_dialog_close_ms.load(), stamp);
        } else if (outcome == "show") {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], "[Tray] toggle_window: visible=false");
            EXPECT_THAT(events, ElementsAre("window-will-show"));
            EXPECT_EQ(main->is_visible(), true);
            EXPECT_EQ(flags().last_dialog_close_ms.load(), now_ms());
        } else {
            EXPECT_THAT(lines, ElementsAre("[Tray] toggle_window: visible=true"));
            // Only asked: the page hides the window with do_hide_window.
            EXPECT_THAT(events, ElementsAre("window-will-hide"));
            EXPECT_EQ(main->is_visible(), true);
            EXPECT_EQ(flags().last_dialog_close_ms.load(), now_ms());
        }
        forget_threads();
    }
}

TEST_F(Panel, HotkeyPressesShowWithTheKeyTimeIgnoreTheGraceAndHideThroughThePage) {
    auto service = std::make_shared<hotkeys::HotkeyService>(fake.global_shortcuts, app);
    service->set_action(hotkeys::HotkeySlot::Main, hotkeys::on_main_hotkey);
    hotkeys::register_startup_hotkeys(*service, settings::default_settings());
    advance(10s);

    ASSERT_TRUE(fake.global_shortcuts->press("Ctrl+Shift+V", 4242));
    EXPECT_EQ(main->is_visible(), true);
    EXPECT_EQ(main->is_focused(), true);
    // Presented with the key's time, so the window manager lets the panel take the focus.
    EXPECT_THAT(main->focus_times(), ElementsAre(4242u));
    EXPECT_EQ(remembered_window(), kOtherApp) << "the application in front was not remembered";
    EXPECT_THAT(spawned_names(), ElementsAre("main-focus-rtr"));
    EXPECT_THAT(take_events(), ElementsAre("window-will-show"));

    advance(200ms);
    fake.global_shortcuts->press("Ctrl+Shift+V", 4442);
    EXPECT_THAT(take_events(), IsEmpty());
    EXPECT_TRUE(testing::LogCapture::instance().contains("[Tray] toggle_window: in grace period, skipping"));

    advance(200ms);
    fake.global_shortcuts->press("Ctrl+Shift+V", 4642);
    EXPECT_THAT(take_events(), ElementsAre("window-will-hide"));
    EXPECT_EQ(main->is_visible(), true);
    // The page's answer.
    auto answer = call("do_hide_window");
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(main->is_visible(), false);
}

TEST_F(Panel, PlacedAlongTheBottomOfTheCursorMonitorsWorkArea) {
    struct Row {
        double scale;
        platform::ScreenRect work;
        panel::PanelRect rect;
    };
    const std::vector<Row> rows = {
        {1.0, {0, 0, 1920, 1040}, {4, 776, 1912, 260}},
        // Margin 6, height 390.
        {1.5, {0, 0, 2560, 1400}, {6, 1004, 2548, 390}},
        // 4.5 and 292.5 round away from zero: margin 5, height 293.
        {1.125, {0, 0, 1920, 1080}, {5, 782, 1910, 293}},
        // A monitor left of and above the primary one.
        {1.0, {-1920, -200, 1920, 1040}, {-1916, 576, 1912, 260}},
        {1.25, {1920, 30, 2560, 1370}, {1925, 1070, 2550, 325}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "scale " << row.scale << " at " << row.work.x);
        set_screen(row.scale, row.work);
        advance(1min);
        main->hide();
        panel::show_main_panel(*app);
        auto position = main->outer_position();
        auto size = main->inner_size();
        EXPECT_EQ(position->x, row.rect.x);
        EXPECT_EQ(position->y, row.rect.y);
        EXPECT_EQ(size->width, static_cast<std::uint32_t>(row.rect.width));
        EXPECT_EQ(size->height, static_cast<std::uint32_t>(row.rect.height));
        forget_threads();
    }
    auto lines = take_lines();
    EXPECT_THAT(lines, ::testing::Contains(
                           "[Tray] position_at_bottom(win): work=(0,0,2560,1400) scale=1.5 \xE2\x86\x92 panel=(6,1004) 2548x390"));
    EXPECT_THAT(lines, ::testing::Contains("[Tray] position_at_bottom(win): work=(-1920,-200,1920,1040) scale=1 "
                                           "\xE2\x86\x92 panel=(-1916,576) 1912x260"));
}

TEST_F(Panel, AWorkAreaNarrowerThanTheMarginsStillGivesAWindowOfOnePixel) {
    set_screen(2.0, {0, 0, 10, 400});
    advance(10s);
    panel::show_main_panel(*app);
    EXPECT_EQ(main->inner_size()->width, 1u);
    EXPECT_TRUE(testing::LogCapture::instance().contains("panel=(8,-128) -6x520"));
}

TEST_F(Panel, AFocusLossWithinTheGraceIsIgnoredAndLaterOneHidesAfterTheSettleDelay) {
    shown();
    advance(100ms);
    main->fire(framework::WindowEventKind::FocusLost);
    advance(249ms);
    main->fire(framework::WindowEventKind::FocusLost);
    EXPECT_THAT(spawned_names(), IsEmpty()) << "a focus loss within 350 ms of the show started main-blur";

    advance(1ms);
    main->fire(framework::WindowEventKind::FocusGained);
    EXPECT_THAT(spawned_names(), IsEmpty()) << "a focus gain started main-blur";
    main->fire(framework::WindowEventKind::FocusLost);
    EXPECT_THAT(spawned_names(), ElementsAre("main-blur"));

    auto before = now_ms();
    run_threads();
    EXPECT_EQ(now_ms() - before, 100u) << "the blur check did not wait its settle delay";
    EXPECT_THAT(take_events(), ElementsAre("window-will-hide"));
    EXPECT_EQ(flags().last_dialog_close_ms.load(), now_ms());

    // A second blur check within 350 ms of that hide request does nothing.
    main->fire(framework::WindowEventKind::FocusLost);
    EXPECT_THAT(spawned_names(), IsEmpty());
    flags().last_dialog_close_ms = now_ms() - 300;
    main->fire(framework::WindowEventKind::FocusLost);
    flags().last_dialog_close_ms = now_ms() - 200;
    run_threads();
    EXPECT_THAT(take_events(), IsEmpty());
}

TEST_F(Panel, WindowsThatKeepThePanelUp) {
    struct Row {
        const char* focused;  // the window that took the focus; empty: another application
        bool hides;
    };
    const std::vector<Row> rows = {{"preview", false},           {"user-guide", false}, {"screenshot-editor", false},
                                   {"recording-controls", false}, {"video-preview", false},
                                   {"keystroke-overlay", false},  {"settings", true},   {"", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.focused);
        shown();
        std::shared_ptr<platform::fake::FakeWindow> other;
        if (*row.focused != '\0') {
            other = add_window(row.focused);
            other->set_focused(true);
        }
        main->set_focused(false);
        advance(1s);
        main->fire(framework::WindowEventKind::FocusLost);
        run_threads();
        EXPECT_EQ(take_events() == std::vector<std::string>{"window-will-hide"}, row.hides);
        if (other) app->windows().remove(row.focused);
    }
}

TEST_F(Panel, AStuckBlurPauseIsClearedOnceAfterFiveSeconds) {
    shown();
    advance(1s);
    auto answer = call("set_blur_paused", {{"paused", true}});
    ASSERT_TRUE(answer.ok);
    auto since = now_ms();
    EXPECT_EQ(flags().blur_paused_since_ms.load(), since);

    advance(5000ms);
    main->fire(framework::WindowEventKind::FocusLost);
    EXPECT_THAT(spawned_names(), IsEmpty()) << "the pause ended before five seconds";
    EXPECT_THAT(take_lines(), IsEmpty());

    advance(1ms);
    main->fire(framework::WindowEventKind::FocusLost);
    EXPECT_THAT(take_lines(), ElementsAre("[Tray] Blur was paused for >5s, auto-unpausing (stuck safety net)"));
    EXPECT_FALSE(flags().blur_paused.load());
    EXPECT_EQ(flags().blur_paused_since_ms.load(), since) << "the safety net moved the start time";
    run_threads();
    EXPECT_THAT(take_events(), ElementsAre("window-will-hide"));
    EXPECT_THAT(take_lines(), IsEmpty()) << "the safety net fired twice";
}

TEST_F(Panel, PauseRules) {
    advance(10s);
    // A pause without a start time has no safety net.
    flags().blur_paused = true;
    flags().blur_paused_since_ms = 0;
    advance(1h);
    EXPECT_TRUE(panel::is_blur_paused(*app));

    // False leaves the start time; true stamps it anew.
    ASSERT_TRUE(call("set_blur_paused", {{"paused", true}}).ok);
    auto first = now_ms();
    advance(1s);
    ASSERT_TRUE(call("set_blur_paused", {{"paused", false}}).ok);
    EXPECT_FALSE(panel::is_blur_paused(*app));
    EXPECT_EQ(flags().blur_paused_since_ms.load(), first);
    advance(1s);
    ASSERT_TRUE(call("set_blur_paused", {{"paused", true}}).ok);
    EXPECT_EQ(flags().blur_paused_since_ms.load(), first + 2000);

    // An open native dialog pauses whatever the flag says, past the safety net too.
    ASSERT_TRUE(call("set_blur_paused", {{"paused", false}}).ok);
    flags().open_dialog_count = 1;
    advance(1min);
    EXPECT_TRUE(panel::is_blur_paused(*app));
    flags().open_dialog_count = 0;
    EXPECT_FALSE(panel::is_blur_paused(*app));

    // A bad argument changes nothing.
    flags().blur_paused = true;
    for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"paused", "no"}}, nlohmann::json{{"paused", nullptr}}}) {
        auto answer = call("set_blur_paused", args);
        EXPECT_FALSE(answer.ok) << args;
        EXPECT_TRUE(flags().blur_paused.load());
    }
}

TEST_F(Panel, FocusRetryChecksThreeTimesAndAsksAgainTwice) {
    advance(10s);
    main->refuse_focus();
    panel::show_main_panel(*app, 77);
    take_lines();
    auto sleeps_before = fake.clock->sleeps().size();
    EXPECT_THAT(run_threads(), ElementsAre("main-focus-rtr"));

    auto sleeps = fake.clock->sleeps();
    EXPECT_THAT(std::vector<std::chrono::milliseconds>(sleeps.begin() + static_cast<std::ptrdiff_t>(sleeps_before), sleeps.end()),
                ElementsAre(150ms, 150ms, 150ms));
    // The show's request and two more, all with the show's user time.
    EXPECT_THAT(main->focus_times(), ElementsAre(77u, 77u, 77u));
    EXPECT_THAT(take_lines(),
                ElementsAre("[Panel] Not focused after show (attempt 1) \xE2\x80\x94 retrying set_focus",
                            "[Panel] Not focused after show (attempt 2) \xE2\x80\x94 retrying set_focus",
                            "[Panel] Focus NOT acquired after 3 attempts \xE2\x80\x94 keys may still route to the previous app"));
}

TEST_F(Panel, FocusRetryEndsWhenTheFocusArrivesOrThePanelIsPausedHiddenOrGone) {
    using Change = std::function<void(platform::fake::FakeWindow&)>;
    struct Row {
        const char* name;
        Change before_show;
        Change after_show;
        std::vector<std::string> lines;
        std::size_t focus_requests;
    };
    const Change nothing = [](auto&) {};
    const Change refuse = [](auto& w) { w.refuse_focus(); };
    const std::vector<Row> rows = {
        {"focused at once", nothing, nothing, {"[Panel] Focus acquired (attempt 1)"}, 1},
        {"focused on the second request", [](auto& w) { w.refuse_focus(1); }, nothing,
         {"[Panel] Not focused after show (attempt 1) \xE2\x80\x94 retrying set_focus", "[Panel] Focus acquired (attempt 2)"},
         2},
        {"paused", refuse, [this](auto&) { flags().blur_paused = true; }, {"[Panel] Focus retry aborted (attempt 1)"}, 1},
        {"hidden", refuse, [](auto& w) { w.hide(); }, {"[Panel] Focus retry aborted (attempt 1)"}, 1},
        {"gone", refuse, [this](auto&) { app->windows().remove("main"); }, {}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        app->windows().remove("main");
        main = add_window("main");
        flags().blur_paused = false;
        advance(10s);
        row.before_show(*main);
        panel::show_main_panel(*app);
        row.after_show(*main);
        take_lines();
        run_threads();
        EXPECT_EQ(take_lines(), row.lines);
        EXPECT_EQ(main->focus_times().size(), row.focus_requests);
    }
}

TEST_F(Panel, ShowingClosesThePreviewFirstAndWithoutThePanelWindowOnlyStampsAndRemembers) {
    auto preview = add_window("preview");
    advance(10s);
    panel::show_main_panel(*app);
    EXPECT_TRUE(preview->closed());
    EXPECT_EQ(remembered_window(), kOtherApp);
    forget_threads();
    take_events();
    take_lines();

    app->windows().remove("main");
    preview = add_window("preview");
    fake.desktop_windows->add_window(kOtherApp + 1, 78);
    fake.desktop_windows->set_foreground(kOtherApp + 1);
    advance(10s);
    panel::show_main_panel(*app);
    EXPECT_TRUE(preview->closed());
    EXPECT_EQ(remembered_window(), kOtherApp + 1);
    EXPECT_EQ(flags().last_dialog_close_ms.load(), now_ms());
    EXPECT_THAT(take_events(), IsEmpty());
    EXPECT_THAT(spawned_names(), IsEmpty());
    EXPECT_THAT(take_lines(), IsEmpty()) << "something was placed";

    // Toggling without the window does nothing at all; hiding only closes the preview.
    advance(10s);
    panel::toggle_window(*app);
    EXPECT_THAT(take_lines(), IsEmpty());
    preview = add_window("preview");
    EXPECT_TRUE(call("do_hide_window").ok);
    EXPECT_TRUE(preview->closed());
}

TEST_F(Panel, HidingClosesThePreviewAndHidesThePanel) {
    shown();
    auto preview = add_window("preview");
    EXPECT_TRUE(call("do_hide_window").ok);
    EXPECT_TRUE(preview->closed());
    EXPECT_EQ(main->is_visible(), false);
}

}  // namespace
}  // namespace nimbrel::app
