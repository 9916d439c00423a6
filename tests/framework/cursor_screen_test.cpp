#include "framework/cursor_screen.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/fake/fake_screens.hpp"

namespace nimbrel::framework {
namespace {

using platform::MonitorInfo;
using platform::ScreenRect;

MonitorInfo monitor(ScreenRect rect, ScreenRect work, std::optional<double> scale, bool primary = false) {
    return MonitorInfo{rect, work, scale, primary};
}

TEST(CursorScreen, DescribesTheMonitorUnderTheCursorWithFractionalScale) {
    platform::fake::FakeScreens screens;
    screens.set_monitors({monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true),
                          monitor({2560, 0, 2560, 1440}, {2560, 30, 2560, 1410}, 1.5)});
    screens.set_cursor(platform::ScreenPoint{3000, 700});
    auto s = get_cursor_screen(screens);
    EXPECT_DOUBLE_EQ(s.scale, 1.5);
    EXPECT_DOUBLE_EQ(s.width, 2560 / 1.5);
    EXPECT_DOUBLE_EQ(s.x, 2560 / 1.5);
    EXPECT_DOUBLE_EQ(s.height, 960.0);
    EXPECT_EQ(s.physical_x, 2560);
    EXPECT_EQ(s.physical_width, 2560);
    EXPECT_EQ(s.work_y, 30);
    EXPECT_EQ(s.work_height, 1410);
}

TEST(CursorScreen, NearestMonitorAndMissingScale) {
    platform::fake::FakeScreens screens;
    screens.set_monitors({monitor({0, 0, 1000, 800}, {0, 0, 1000, 800}, 2.0, true),
                          monitor({1000, 0, 1000, 800}, {1000, 0, 1000, 800}, std::nullopt)});
    // Off every monitor, closest to the second, whose scale cannot be read: the primary's is taken.
    screens.set_cursor(platform::ScreenPoint{2500, 100});
    auto s = get_cursor_screen(screens);
    EXPECT_EQ(s.physical_x, 1000);
    EXPECT_DOUBLE_EQ(s.scale, 2.0);
    EXPECT_DOUBLE_EQ(s.x, 500.0);
}

TEST(CursorScreen, FallsBackToThePrimaryThenToAFixedScreen) {
    platform::fake::FakeScreens screens;
    auto fixed = get_cursor_screen(screens);
    EXPECT_EQ(fixed, (CursorScreen{1920, 1080, 0, 0, 1.0, 0, 0, 1920, 1080, 0, 0, 1920, 1080}));

    // No cursor position: the primary monitor at the origin, its work area being all of it.
    screens.set_monitors({monitor({1920, 0, 1280, 1024}, {1920, 0, 1280, 1000}, 1.25),
                          monitor({0, 0, 3000, 2000}, {0, 40, 3000, 1960}, 2.0, true)});
    auto primary = get_cursor_screen(screens);
    EXPECT_EQ(primary, (CursorScreen{1500, 1000, 0, 0, 2.0, 0, 0, 3000, 2000, 0, 0, 3000, 2000}));
}

TEST(CursorScreen, WorkAreaIsTheMonitorCutByTheDesktopsWorkArea) {
    ScreenRect left{0, 0, 1920, 1080}, right{1920, 0, 1920, 1080};
    // One desktop-wide work area with a 40 px panel along the top of the whole screen.
    ScreenRect desktop{0, 40, 3840, 1040};
    EXPECT_EQ(monitor_work_area(right, {}, desktop), (ScreenRect{1920, 40, 1920, 1040}));
    // Per-monitor areas win: a panel on the left monitor only.
    std::vector<ScreenRect> per_monitor = {{0, 0, 1920, 1050}, {1920, 0, 1920, 1080}};
    EXPECT_EQ(monitor_work_area(left, per_monitor, desktop), (ScreenRect{0, 0, 1920, 1050}));
    EXPECT_EQ(monitor_work_area(right, per_monitor, desktop), right);
    EXPECT_EQ(monitor_work_area(left, {}, std::nullopt), left);
    EXPECT_EQ(monitor_work_area(left, {}, ScreenRect{5000, 0, 10, 10}), left);  // no overlap
}

TEST(FitWindow, CentresTheRequestedSizeInTheWorkArea) {
    CursorScreen s{1920, 1080, 0, 0, 1.0, 0, 0, 1920, 1080, 0, 0, 1920, 1040};
    auto fit = fit_window_rect(s, framework::PhysicalSize{816, 739}, framework::PhysicalSize{800, 700}, 800, 700);
    EXPECT_FALSE(fit.clamped);
    EXPECT_EQ(fit.inner_size.width, 800u);
    EXPECT_EQ(fit.inner_size.height, 700u);
    EXPECT_EQ(fit.position.x, 552);
    EXPECT_EQ(fit.position.y, 150);
}

TEST(FitWindow, ShrinksOnlyTheAxisThatDoesNotFit) {
    CursorScreen s{1280, 720, 0, 0, 1.5, 100, 0, 1920, 1080, 100, 0, 1920, 1040};
    // Unknown sizes: chrome 24 x 60, margin 24 at scale 1.5.
    auto fit = fit_window_rect(s, std::nullopt, std::nullopt, 800, 1000);
    EXPECT_TRUE(fit.clamped);
    EXPECT_EQ(fit.inner_size.width, 1200u);
    EXPECT_EQ(fit.inner_size.height, 1040u - 60 - 48);
    EXPECT_EQ(fit.position.x, 100 + (1920 - 24 - 1200) / 2);
    EXPECT_EQ(fit.position.y, (1040 - 60 - 932) / 2);
}

TEST(FitWindow, NegativeChromeTakesTheDefaultsAndTinyAreasGiveOnePixel) {
    CursorScreen s{100, 50, 0, 0, 1.0, 0, 0, 100, 50, 0, 0, 100, 50};
    auto fit = fit_window_rect(s, framework::PhysicalSize{10, 10}, framework::PhysicalSize{20, 5}, 800, 700);
    EXPECT_TRUE(fit.clamped);
    EXPECT_EQ(fit.inner_size.width, 100u - 16 - 32);
    EXPECT_EQ(fit.inner_size.height, 1u);
}

TEST(FitWindow, RoundingSaturatesAndIgnoresNaN) {
    EXPECT_EQ(round_saturated(2.5), 3);
    EXPECT_EQ(round_saturated(-2.5), -3);
    EXPECT_EQ(round_saturated(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(round_saturated(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(round_saturated(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace nimbrel::framework
