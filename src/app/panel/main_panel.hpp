#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "framework/cursor_screen.hpp"
#include "framework/app.hpp"
#include "framework/window.hpp"

// The main panel's visibility: the toggle of the show/hide hotkey and the tray, the show sequence
// (placed along the bottom of the work area of the monitor under the cursor, focused, announced),
// the hide hand-shake with the panel page ("window-will-hide", then the page calls
// do_hide_window), and the automatic hide when the panel loses the focus, with its grace period
// and its pause while a menu, the preview or a native dialog is in front.
namespace nimbrel::app::panel {

using namespace std::chrono_literals;

// Toggles and focus losses within this time of a show, a hide request or a dialog or menu
// closing do nothing.
inline constexpr std::uint64_t kGraceMs = 350;
// A focus loss is judged this long after it happened.
inline constexpr std::chrono::milliseconds kBlurSettle = 100ms;
// A pause of the automatic hide older than this is a stuck pause and is cleared.
inline constexpr std::uint64_t kBlurPauseSafetyNetMs = 5000;
inline constexpr std::chrono::milliseconds kFocusRetryInterval = 150ms;
inline constexpr int kFocusChecks = 3;
// Logical pixels: the gap to the work area's left, right and bottom edges, and the height.
inline constexpr double kPanelMargin = 4;
inline constexpr double kPanelHeight = 260;

// Windows that keep the panel up when they take the focus. The settings window is not one of them.
inline constexpr std::array<std::string_view, 6> kKeepingWindows = {
    "preview", "screenshot-editor", "recording-controls", "video-preview", "keystroke-overlay", "user-guide"};

// The flags shared with the features that put menus, previews and dialogs over the panel. Plain
// atomics: the grace stamp and the page hand-shake absorb a stale read.
struct PanelFlags {
    // Milliseconds since the epoch of the last show, hide request, or dialog or menu close.
    std::atomic<std::uint64_t> last_dialog_close_ms{0};
    std::atomic<bool> blur_paused{false};
    // When blur_paused was last set; never cleared.
    std::atomic<std::uint64_t> blur_paused_since_ms{0};
    // Native dialogs open now; while above 0 the automatic hide is paused.
    std::atomic<std::int32_t> open_dialog_count{0};
};

// Starts one of the panel's short-lived named threads. Tests replace it to run them at a time of
// their choosing.
struct PanelThreads {
    std::function<void(const std::string& name, std::function<void()> body)> spawn;
};

// The flags of this application (made on first use).
PanelFlags& panel_flags(framework::App& app);
// Milliseconds since the stamp; 0 when the stamp lies in the future.
std::uint64_t elapsed_since(framework::App& app, std::uint64_t stamp_ms);
bool in_grace_period(framework::App& app);

// Where the panel goes on a monitor (its work area and scale), before the minimum size of 1 is
// applied.
struct PanelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const PanelRect&) const = default;
};
PanelRect panel_rect(const framework::CursorScreen& screen);

// Shows the panel when it is hidden, asks the page to hide it when it is visible; nothing within
// the grace period or without the window. user_time: the X time of the key or click (0: now).
void toggle_window(framework::App& app, std::uint32_t user_time = 0);
// Closes the preview, remembers the application in front, stamps the grace period, places the
// panel on the cursor's monitor, shows and focuses it, announces "window-will-show" and starts
// the focus retry.
void show_main_panel(framework::App& app, std::uint32_t user_time = 0);
// Stamps the grace period and emits "window-will-hide"; the page answers with do_hide_window.
void request_hide_main_panel(framework::App& app);
// Closes the preview, then hides the panel.
void hide_main_panel(framework::App& app);

// The automatic hide is paused: a native dialog is open, or the pause flag is set and not older
// than the safety net (which clears it, once, with a warning).
bool is_blur_paused(framework::App& app);
void set_blur_paused(framework::App& app, bool paused);
// One of the named windows has the keyboard focus.
bool foreground_is_own_window(framework::App& app, std::span<const std::string_view> labels);

// The panel window's event handler: on a focus loss outside the grace period and the pause it
// starts "main-blur".
void on_main_window_event(framework::App& app, const framework::WindowEvent& event);
// Body of "main-blur": after the settle delay, asks the page to hide the panel unless the grace
// period, the pause or a keeping window says otherwise.
void auto_hide_panel_on_blur(framework::App& app);
// Body of "main-focus-rtr": three focus checks 150 ms apart, asking again after the first two.
void panel_focus_retry(framework::App& app, std::uint32_t user_time);

// Gives the panel window its event handler, when it exists.
void attach_main_window_handlers(framework::App& app);
// Gives the clipboard's and the capture's commands the panel's calls (clipboard::PanelCalls).
void give_panel_calls(framework::App& app);

}  // namespace nimbrel::app::panel
