#include "capture/window_picker.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace nimbrel::capture {
namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFFu;

bool is_background_type(const std::vector<std::string>& types) {
    return std::any_of(types.begin(), types.end(), [](const std::string& t) {
        return t == "_NET_WM_WINDOW_TYPE_DESKTOP" || t == "_NET_WM_WINDOW_TYPE_DOCK";
    });
}

}  // namespace

nlohmann::ordered_json to_json(const std::vector<WindowRect>& windows) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& w : windows) {
        nlohmann::ordered_json o;
        o["x"] = w.x;
        o["y"] = w.y;
        o["w"] = w.w;
        o["h"] = w.h;
        out.push_back(o);
    }
    return out;
}

std::vector<WindowRect> pickable_windows(const platform::WindowStack& stack, std::uint32_t own_pid,
                                         const framework::CursorScreen& screen) {
    const double s = screen.scale > 0.01 ? screen.scale : 1.0;
    const double mw = screen.physical_width / s;
    const double mh = screen.physical_height / s;
    std::vector<WindowRect> out;
    for (const auto& win : stack.windows) {
        if (win.hidden) continue;
        if (own_pid != 0 && win.pid == own_pid) continue;
        if (stack.current_desktop && win.desktop && *win.desktop != kAllDesktops &&
            *win.desktop != *stack.current_desktop) {
            continue;
        }
        if (is_background_type(win.types)) continue;
        if (win.bounds.width <= 0 || win.bounds.height <= 0) continue;
        const double left = (win.bounds.x - screen.physical_x) / s;
        const double right = left + win.bounds.width / s;
        const double top = (win.bounds.y - screen.physical_y) / s;
        const double bottom = top + win.bounds.height / s;
        const double x = std::max(left, 0.0);
        const double w = std::min(right, mw) - x;
        const double y = std::max(top, 0.0);
        const double h = std::min(bottom, mh) - y;
        if (w < kMinPickableLogicalPx || h < kMinPickableLogicalPx) continue;
        out.push_back(WindowRect{x, y, w, h});
    }
    return out;
}

std::vector<WindowRect> enumerate_capture_windows(platform::DesktopWindows& desktop, const framework::CursorScreen& screen) {
    auto stack = desktop.window_stack();
    if (!stack) return {};
    return pickable_windows(*stack, static_cast<std::uint32_t>(::getpid()), screen);
}

}  // namespace nimbrel::capture
