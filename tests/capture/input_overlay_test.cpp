#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>
#include <variant>

#include "capture/input_overlay/input_overlay.hpp"
#include "framework/app.hpp"
#include "framework/invocation.hpp"
#include "platform/fake/fake_input_monitor.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_window.hpp"
#include "support/result_text.hpp"

namespace nimbrel::capture {
namespace {

using Pos = std::optional<framework::PhysicalPosition>;

framework::CursorScreen monitor_at(std::int32_t x, std::int32_t y) {
    framework::CursorScreen s;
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
        std::optional<framework::CursorScreen> screen;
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
    std::shared_ptr<platform::fake::FakeInputMonitor> monitor = fake.input_monitor;

    Overlay() {
        app = std::make_shared<framework::App>(fake.platform());
        fake.webview->attach(app, nullptr, {});
        app->state().manage(recording);
        setup_input_overlay(*app);
    }
    void record_region(RecordingRegion r, framework::CursorScreen s) {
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
    ASSERT_EQ(nimbrel::test::error_of(show_keystroke_overlay(*o.app)), std::nullopt);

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
    EXPECT_EQ(w->visible_region(), std::vector<framework::PhysicalRect>{}) << "nothing shows before a pill";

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

TEST(KeystrokeOverlay, ThePagesOutlineBecomesWhatTheWindowShows) {
    using R = framework::PhysicalRect;
    using Shape = std::variant<std::vector<R>, std::string>;
    const auto json = [](const char* text) { return nlohmann::json::parse(text); };
    struct Case {
        const char* name;
        nlohmann::json rects;
        double scale;
        Shape expected;
    };
    const framework::PhysicalSize window{340, 220};
    const Case cases[] = {
        {"pills and stepped corners", json("[[150, 16, 57, 14], [158, 8, 41, 1]]"), 1.0,
         std::vector<R>{{150, 16, 57, 14}, {158, 8, 41, 1}}},
        {"page pixels at scale 2, widened to whole pixels", json("[[10.25, 4.5, 20, 10]]"), 2.0,
         std::vector<R>{{20, 9, 41, 20}}},
        {"a shadow past the window's edges is clipped", json("[[-12, -4, 81, 54], [300, 200, 80, 80]]"), 1.0,
         std::vector<R>{{0, 0, 69, 50}, {300, 200, 40, 20}}},
        {"empty and negative boxes show nothing", json("[[5, 5, 0, 9], [5, 5, -3, 9]]"), 1.0, std::vector<R>{}},
        {"no pills", json("[]"), 1.0, std::vector<R>{}},
        {"not an array", json(R"({"x": 1})"), 1.0, std::string("rects: expected an array of [x, y, w, h]")},
        {"three numbers", json("[[1, 2, 3]]"), 1.0, std::string("rects: expected an array of [x, y, w, h]")},
        {"a string", json(R"([[1, 2, "3", 4]])"), 1.0, std::string("rects: every value must be a finite number")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keystroke_overlay_shape(c.rects, c.scale, window), c.expected);
    }
    auto many = nlohmann::json::array();
    for (int i = 0; i < 257; ++i) many.push_back({0, i, 1, 1});
    EXPECT_EQ(keystroke_overlay_shape(many, 1.0, window), Shape(std::string("rects: 257 rectangles, at most 256")));

    // The page's command cuts the shown window; a bad outline changes nothing and says why.
    Overlay o;
    auto run = [&](nlohmann::json args) {
        std::pair<bool, std::string> out;
        framework::Invocation inv{"set_input_overlay_shape", std::move(args), kKeystrokeOverlayLabel, o.app,
                                  framework::Reply::with_text_sender([&](bool ok, std::string text) { out = {ok, text}; })};
        framework::command_entry<&cmd_set_input_overlay_shape>(inv);
        return out;
    };
    EXPECT_EQ(run({{"rects", json("[[1, 2, 3, 4]]")}}).second, "\"the keystroke overlay is not shown\"");
    ASSERT_EQ(nimbrel::test::error_of(show_keystroke_overlay(*o.app)), std::nullopt);
    EXPECT_EQ(run({{"rects", json("[[150, 8, 57, 30]]")}}), (std::pair<bool, std::string>{true, "null"}));
    EXPECT_EQ(o.window()->visible_region(), (std::vector<R>{{150, 8, 57, 30}}));
    auto bad = run({{"rects", json("[[1, 2]]")}});
    EXPECT_FALSE(bad.first);
    EXPECT_EQ(o.window()->visible_region(), (std::vector<R>{{150, 8, 57, 30}}));
}

TEST(KeystrokeOverlay, SwitchingOnAgainBuildsAFreshWindow) {
    Overlay o;
    ASSERT_EQ(nimbrel::test::error_of(show_keystroke_overlay(*o.app)), std::nullopt);
    auto first = o.window();
    ASSERT_EQ(nimbrel::test::error_of(show_keystroke_overlay(*o.app)), std::nullopt);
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
        auto error = nimbrel::test::error_of(show_keystroke_overlay(*o.app));
        ASSERT_TRUE(error);
        EXPECT_NE(error->find("no display"), std::string::npos);
    }
    {
        // The window still shows (empty) when input cannot be watched.
        Overlay o;
        o.monitor->fail_with("the X server has no input extension");
        EXPECT_EQ(nimbrel::test::error_of(show_keystroke_overlay(*o.app)), std::nullopt);
        EXPECT_TRUE(o.window());
    }
}

TEST(KeystrokeOverlay, RecordingStopHidesAndEmptiesTheQueue) {
    Overlay o;
    ASSERT_EQ(nimbrel::test::error_of(show_keystroke_overlay(*o.app)), std::nullopt);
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
