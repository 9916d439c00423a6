#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>

#include "capture/input_overlay/input_overlay.hpp"
#include "framework/app.hpp"
#include "platform/fake/fake_input_monitor.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_window.hpp"

namespace nimbrel::capture {
namespace {

using Pos = std::optional<framework::PhysicalPosition>;

CursorScreen monitor_at(std::int32_t x, std::int32_t y) {
    CursorScreen s;
    s.physical_x = x;
    s.physical_y = y;
    s.physical_width = 1920;
    s.physical_height = 1080;
    return s;
}

TEST(KeystrokeOverlay, PlacementMeetsTheRegionsTopRightCorner) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        const char* name;
        std::optional<RecordingRegion> region;
        std::optional<CursorScreen> screen;
        Pos expected;
    };
    const Case cases[] = {
        {"second monitor", RecordingRegion{100, 50, 800, 600}, monitor_at(1920, 0), framework::PhysicalPosition{2480, 50}},
        {"narrow region reaches left of it", RecordingRegion{100, 50, 200, 100}, monitor_at(0, 0),
         framework::PhysicalPosition{-40, 50}},
        {"monitor above and left", RecordingRegion{0, 10, 400, 300}, monitor_at(-1920, -1080),
         framework::PhysicalPosition{-1860, -1070}},
        {"no monitor known", RecordingRegion{100, 50, 800, 600}, std::nullopt, framework::PhysicalPosition{560, 50}},
        {"saturates", RecordingRegion{kMax, kMax, kMax, 1}, monitor_at(std::numeric_limits<std::int32_t>::max(), 0),
         framework::PhysicalPosition{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()}},
        {"no region", std::nullopt, monitor_at(1920, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = keystroke_overlay_position(c.region, c.screen);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->x, c.expected->x);
            EXPECT_EQ(got->y, c.expected->y);
        }
    }
}

struct Overlay {
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app;
    std::shared_ptr<RecordingState> recording = std::make_shared<RecordingState>();
    std::shared_ptr<platform::fake::FakeInputMonitor> monitor = std::make_shared<platform::fake::FakeInputMonitor>();

    Overlay() {
        app = std::make_shared<framework::App>(fake.platform());
        fake.webview->attach(app, nullptr, {});
        app->state().manage(recording);
        setup_input_overlay(*app, monitor);
    }
    void record_region(RecordingRegion r, CursorScreen s) {
        auto f = recording->fields.lock();
        f->active_region = r;
        f->selection_screen = s;
    }
    std::shared_ptr<platform::fake::FakeWindow> window() {
        return std::dynamic_pointer_cast<platform::fake::FakeWindow>(app->windows().get(kKeystrokeOverlayLabel));
    }
    nlohmann::json poll() { return take_input_events(*app->state().try_get<InputEventQueue>()); }
};

TEST(KeystrokeOverlay, OnBuildsTheWindowOverTheRegionAndFeedsThePolls) {
    Overlay o;
    o.record_region({100, 50, 800, 600}, monitor_at(1920, 0));
    ASSERT_EQ(show_keystroke_overlay(*o.app), std::nullopt);

    auto specs = o.fake.webview->built_specs();
    ASSERT_EQ(specs.size(), 1U);
    const auto& spec = specs[0];
    EXPECT_EQ(spec.url, "/keystroke-overlay.html");
    EXPECT_EQ(spec.width, 340);
    EXPECT_EQ(spec.height, 220);
    EXPECT_TRUE(spec.transparent && spec.always_on_top && spec.skip_taskbar);
    EXPECT_FALSE(spec.decorations || spec.resizable || spec.shadow);
    auto w = o.window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->outer_position()->x, 2480);
    EXPECT_EQ(w->outer_position()->y, 50);
    EXPECT_TRUE(w->click_through());

    ASSERT_TRUE(o.monitor->press({"key", "Ctrl+C"}));
    ASSERT_TRUE(o.monitor->press({"click", "Left Click"}));
    EXPECT_EQ(o.poll(), nlohmann::json::parse(R"([["key","Ctrl+C"],["click","Left Click"]])"));
    EXPECT_EQ(o.poll(), nlohmann::json::array());
    ASSERT_TRUE(o.monitor->press({"key", "Enter"}));
    EXPECT_EQ(o.poll(), nlohmann::json::parse(R"([["key","Enter"]])"));

    // Off: nothing is watched any more and the window is gone.
    hide_keystroke_overlay(*o.app);
    EXPECT_TRUE(w->closed());
    EXPECT_FALSE(o.monitor->running());
    EXPECT_FALSE(o.monitor->press({"key", "B"}));
    EXPECT_EQ(o.poll(), nlohmann::json::array());
}

TEST(KeystrokeOverlay, SwitchingOnAgainBuildsAFreshWindow) {
    Overlay o;
    ASSERT_EQ(show_keystroke_overlay(*o.app), std::nullopt);
    auto first = o.window();
    ASSERT_EQ(show_keystroke_overlay(*o.app), std::nullopt);
    EXPECT_TRUE(first->closed());
    EXPECT_EQ(o.fake.webview->built_specs().size(), 2U);
    EXPECT_TRUE(o.monitor->running());
    // Without a recorded region the window keeps the place it was created at.
    EXPECT_EQ(o.window()->outer_position()->x, 0);
}

TEST(KeystrokeOverlay, FailuresRejectOrLeaveAnEmptyOverlay) {
    {
        Overlay o;
        o.fake.webview->fail_creation = "window creation failed: no display";
        auto error = show_keystroke_overlay(*o.app);
        ASSERT_TRUE(error);
        EXPECT_NE(error->find("no display"), std::string::npos);
    }
    {
        // The window still shows (empty) when input cannot be watched.
        Overlay o;
        o.monitor->fail_with("the X server has no input extension");
        EXPECT_EQ(show_keystroke_overlay(*o.app), std::nullopt);
        EXPECT_TRUE(o.window());
    }
}

TEST(KeystrokeOverlay, RecordingStopHidesAndEmptiesTheQueue) {
    Overlay o;
    ASSERT_EQ(show_keystroke_overlay(*o.app), std::nullopt);
    ASSERT_TRUE(o.monitor->press({"key", "A"}));
    auto w = o.window();
    ASSERT_TRUE(o.recording->hooks.stop_keystroke_overlay);
    o.recording->hooks.stop_keystroke_overlay(*o.app);
    EXPECT_TRUE(w->closed());
    EXPECT_FALSE(o.monitor->running());
    EXPECT_EQ(o.poll(), nlohmann::json::array());
}

TEST(KeystrokeOverlay, PoisonedQueueAnswersEmpty) {
    InputEventQueue q;
    q.events.lock()->emplace_back("key", "A");
    try {
        auto g = q.events.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(take_input_events(q), nlohmann::json::array());
}

}  // namespace
}  // namespace nimbrel::capture
