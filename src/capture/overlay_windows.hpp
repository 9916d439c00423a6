#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/declared_windows.hpp"
#include "framework/cursor_screen.hpp"
#include "platform/screens.hpp"

namespace nimbrel::framework {
class App;
class Window;
}  // namespace nimbrel::framework

namespace nimbrel::capture {

// What the capture overlays and their control bars share: no title, no border, a fixed size,
// hidden until placed, out of the taskbar and without a shadow. Starts from `base` (a declared
// record or the framework's defaults); the caller adds size, transparency and stacking.
config::StaticWindowSpec overlay_window_spec(config::StaticWindowSpec base, std::string_view label,
                                             std::string_view url);

// The same, starting from the label's declared record.
config::StaticWindowSpec declared_overlay_window_spec(std::string_view label, std::string_view url);

// Builds the window; the reason when it cannot be built.
base::Result<std::shared_ptr<framework::Window>> build_capture_window(framework::App& app,
                                                                      const config::StaticWindowSpec& spec);

// Long enough for the window manager to unmap an old window before its successor maps.
inline constexpr std::chrono::milliseconds kRebuildWait{100};

// Closes an open window of the label and waits for it to go before one is built anew.
void close_before_rebuild(framework::App& app, std::string_view label, std::chrono::milliseconds wait = kRebuildWait);

// Lays the window over the whole monitor, docks and panels included (a full-screen window is the
// only kind window managers put above them), with the focus of the latest key press so Escape
// reaches the page.
void cover_monitor(framework::App& app, framework::Window& window, const framework::CursorScreen& screen);

// Moves and sizes a window to a physical rectangle.
void place_window(framework::Window& window, const platform::ScreenRect& place);

}  // namespace nimbrel::capture
