#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "framework/window.hpp"
#include "platform/screens.hpp"

namespace nimbrel::framework {
class App;
}

namespace nimbrel::framework {

// The monitor under the mouse cursor. The physical fields are the authority; the logical ones are
// derived from them by division only.
struct CursorScreen {
    double width = 0;
    double height = 0;
    double x = 0;
    double y = 0;
    double scale = 1.0;
    std::int32_t physical_x = 0;
    std::int32_t physical_y = 0;
    std::int32_t physical_width = 0;
    std::int32_t physical_height = 0;
    std::int32_t work_x = 0;
    std::int32_t work_y = 0;
    std::int32_t work_width = 0;
    std::int32_t work_height = 0;

    bool operator==(const CursorScreen&) const = default;
};

// The monitor that holds the cursor (else the nearest one), with its work area and scale; the
// primary monitor, else a 1920 x 1080 screen, when the monitors or the cursor cannot be read.
// Never fails.
CursorScreen get_cursor_screen(platform::Screens& screens);
CursorScreen get_cursor_screen(framework::App& app);
CursorScreen primary_screen_fallback(platform::Screens& screens);

// A monitor's work area: its rectangle intersected with the first per-monitor work area that
// overlaps it (GTK publishes those), else with the desktop's work area, else the whole monitor.
platform::ScreenRect monitor_work_area(const platform::ScreenRect& monitor,
                                       const std::vector<platform::ScreenRect>& monitor_work_areas,
                                       const std::optional<platform::ScreenRect>& desktop_work_area);

// round-half-away-from-zero of a double into the signed 32-bit range; NaN gives 0.
std::int32_t round_saturated(double v);

// Where a window of a requested inner size (logical pixels) goes on the screen: its outer
// position and its inner size, both physical.
struct WindowFit {
    framework::PhysicalPosition position;
    framework::PhysicalSize inner_size;
    bool clamped = false;
};
// outer and inner are the window's current sizes when known; without both the chrome (frame and
// title bar) is taken as 16 x 40 scaled.
WindowFit fit_window_rect(const CursorScreen& s, std::optional<framework::PhysicalSize> outer,
                          std::optional<framework::PhysicalSize> inner, double width, double height);

// Sizes the window to the requested inner size, shrunk to the cursor monitor's work area less a
// margin, and centres it there. Failures of the window operations are dropped.
void fit_window_on_cursor_screen(platform::Screens& screens, framework::Window& window, double width, double height);

}  // namespace nimbrel::framework
