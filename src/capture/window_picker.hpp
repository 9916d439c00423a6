#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "framework/cursor_screen.hpp"
#include "platform/desktop_windows.hpp"

namespace nimbrel::capture {

// One window the overlay offers to pick: logical pixels relative to the overlay's monitor,
// already clipped to it.
struct WindowRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool operator==(const WindowRect&) const = default;
};
nlohmann::ordered_json to_json(const std::vector<WindowRect>& windows);

// Windows narrower or lower than this (logical pixels, after clipping) are not offered.
inline constexpr double kMinPickableLogicalPx = 10.0;

// The pickable windows of a stack, front to back: the program's own windows (by process id),
// hidden ones, those of another desktop, the desktop and dock windows are left out; the rest are
// clipped to the monitor and dropped when less than 10 logical pixels remain on either axis.
std::vector<WindowRect> pickable_windows(const platform::WindowStack& stack, std::uint32_t own_pid,
                                         const framework::CursorScreen& screen);

// The same over the desktop's current stack (empty when it cannot be read). Blocking.
std::vector<WindowRect> enumerate_capture_windows(platform::DesktopWindows& desktop, const framework::CursorScreen& screen);

}  // namespace nimbrel::capture
