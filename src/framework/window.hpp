#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace nimbrel::framework {

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// A rectangle in physical pixels of a window's client area.
struct PhysicalRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const PhysicalRect&) const = default;
};

enum class WindowEventKind { FocusGained, FocusLost, Moved, Resized, CloseRequested, Destroyed };

// The end of a window's web content process as the engine reports it: the engine's name and
// number of the reason ("WEBKIT_WEB_PROCESS_CRASHED", 0).
struct WebProcessFailure {
    std::string reason_name;
    int reason_code = 0;
};

struct WindowEvent {
    WindowEventKind kind;
};

// One touchpad pinch event of a window: scale is the pinch's scale since it began, (dx, dy) the
// move of its centre since the previous event and (x, y) the pointer, in logical pixels of the
// client area.
struct TouchpadPinch {
    enum class Phase { Begin, Update, End, Cancel };
    Phase phase = Phase::Update;
    double scale = 1.0;
    double dx = 0;
    double dy = 0;
    double x = 0;
    double y = 0;
};

// What a window shows in place of its page: an area of the screen (physical pixels of the
// virtual screen, the size of the window's client area) as it is at the moment the window takes
// it, under a black veil of `veil` opacity (0 to 1).
struct StandIn {
    PhysicalRect screen_area;
    double veil = 0;
};

// One item of a pop-up menu: what the program calls it and what the user reads.
struct MenuItem {
    std::string id;
    std::string label;
};

// One window of the program as the shell sees it. Operations may be called from any thread;
// implementations hand them to the main thread. Failures are reported as false or no value and
// callers usually ignore them.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual bool show() = 0;
    virtual bool hide() = 0;
    virtual bool close() = 0;
    // Gives the window the keyboard focus; time is the X server time of the user action that
    // caused it (0 when there is none), which window managers use to allow the focus change.
    virtual bool set_focus(std::uint32_t user_time = 0) = 0;
    // Shows the window and gives it the focus in one step, as for a user action at user_time
    // (0: now). Window managers that refuse focus to windows mapped without a recent user time
    // accept this one.
    virtual bool present(std::uint32_t user_time = 0) {
        bool shown = show();
        bool focused = set_focus(user_time);
        return shown && focused;
    }
    virtual std::optional<bool> is_visible() const = 0;
    virtual std::optional<bool> is_focused() const = 0;

    virtual bool set_outer_position(PhysicalPosition position) = 0;
    virtual bool set_inner_size(PhysicalSize size) = 0;
    virtual std::optional<PhysicalPosition> outer_position() const = 0;
    virtual std::optional<PhysicalSize> inner_size() const = 0;
    virtual std::optional<double> scale_factor() const = 0;
    // The size with the window manager's frame, once the window is mapped; main thread. No value
    // when unknown.
    virtual std::optional<PhysicalSize> outer_size() const { return std::nullopt; }

    // The native window id (an X window), 0 when the window is not realised.
    virtual std::uint64_t native_id() const = 0;

    // The window-event handler; a later call replaces the earlier handler.
    virtual void on_window_event(std::function<void(const WindowEvent&)> handler) = 0;

    // Pops up a native menu of the items over the window, its top-left corner at (x, y) in
    // logical pixels of the client area, and returns at once (no nested event loop). When the
    // user activates an item, on_chosen gets its id; when the menu has gone (an item chosen or
    // the menu dismissed), on_closed runs, after on_chosen. Main thread. Fails with the error
    // text when the menu cannot be shown; then neither callback runs.
    virtual base::Result<void> popup_menu(const std::vector<MenuItem>& items, double x, double y,
                                          std::function<void(const std::string& id)> on_chosen,
                                          std::function<void()> on_closed) {
        (void)items;
        (void)x;
        (void)y;
        (void)on_chosen;
        (void)on_closed;
        return base::failure("this window has no menus");
    }

    // While on, every key press goes to this window (an active keyboard grab), also combinations
    // another program holds as its hotkey; off gives the keyboard back. The grab also ends when the
    // window loses the focus, hides or goes. Main thread or any; fails with the error text when
    // the keyboard cannot be taken (the window is hidden, another program holds the whole keyboard).
    virtual base::Result<void> set_keyboard_grab(bool on) {
        (void)on;
        return base::failure("this window cannot take the keyboard");
    }

    // Covers the whole monitor the window is on, above docks and panels (the window manager's
    // fullscreen state), or gives that up. Any thread.
    virtual bool set_fullscreen(bool on) {
        (void)on;
        return false;
    }
    // While on, the pointer passes through the window to the windows below it. Any thread.
    virtual bool set_click_through(bool on) {
        (void)on;
        return false;
    }
    // Limits what the window shows (and where it can be seen at all) to the rectangles; no value
    // shows the whole window again. Any thread.
    virtual bool set_visible_region(std::optional<std::vector<PhysicalRect>> rects) {
        (void)rects;
        return false;
    }
    // The colour (0xRRGGBB) the window and its web view show wherever the page has not painted
    // yet: without a compositor, from the moment the window is mapped. Any thread.
    virtual bool set_background_rgb(std::uint32_t rgb) {
        (void)rgb;
        return false;
    }

    // From now until drop_stand_in (or the window hides), the window shows the stand-in instead
    // of its page: from the first moment it is on the screen (the display server paints it there
    // before the program draws anything) and in every frame it draws, however far its page has
    // come. For an overlay whose page first has to catch up with the frozen screen, so that it
    // opens in one change. The screen is taken before anything asked of the window later (a
    // show) happens. False when the window cannot show it (it then shows its page as always).
    // Any thread.
    virtual bool show_stand_in(const StandIn& stand_in) {
        (void)stand_in;
        return false;
    }
    // Shows the page again, drawn at once, and lets the stand-in go. Any thread.
    virtual bool drop_stand_in() { return false; }

    // Engine hooks of a window with a web view. The work runs on the main thread; each call adds
    // a handler (none is ever removed). Fails with the error text when the window has no web view.
    virtual base::Result<void> on_web_process_failed(std::function<void(const WebProcessFailure&)> handler) {
        (void)handler;
        return base::failure("the window has no web view");
    }
    // Starts moving the window with the pointer, as a press on a title bar does (the page's drag
    // region). False when the window cannot be moved.
    virtual bool start_dragging() { return false; }

    // Stops the page's own pinch zoom (a touchpad or touch-screen pinch no longer scales it).
    virtual base::Result<void> disable_page_pinch_zoom() { return base::failure("the window has no web view"); }
    // Hands the window's touchpad pinch events to the handler (main thread); a later call replaces
    // it. Fails with the error text when the window cannot deliver them.
    virtual base::Result<void> on_touchpad_pinch(std::function<void(const TouchpadPinch&)> handler) {
        (void)handler;
        return base::failure("the window has no touchpad gestures");
    }
};

}  // namespace nimbrel::framework
