#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::framework {

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class WindowEventKind { FocusGained, FocusLost, Moved, Resized, CloseRequested, Destroyed };

struct WindowEvent {
    WindowEventKind kind;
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
    virtual std::optional<bool> is_visible() const = 0;
    virtual std::optional<bool> is_focused() const = 0;

    virtual bool set_outer_position(PhysicalPosition position) = 0;
    virtual bool set_inner_size(PhysicalSize size) = 0;
    virtual std::optional<PhysicalPosition> outer_position() const = 0;
    virtual std::optional<PhysicalSize> inner_size() const = 0;
    virtual std::optional<double> scale_factor() const = 0;

    // The native window id (an X window), 0 when the window is not realised.
    virtual std::uint64_t native_id() const = 0;

    // The window-event handler; a later call replaces the earlier handler.
    virtual void on_window_event(std::function<void(const WindowEvent&)> handler) = 0;

    // Pops up a native menu of the items over the window, its top-left corner at (x, y) in
    // logical pixels of the client area, and returns at once (no nested event loop). When the
    // user activates an item, on_chosen gets its id; when the menu has gone (an item chosen or
    // the menu dismissed), on_closed runs, after on_chosen. Main thread. Returns the error text
    // when the menu cannot be shown; then neither callback runs.
    virtual std::optional<std::string> popup_menu(const std::vector<MenuItem>& items, double x, double y,
                                                  std::function<void(const std::string& id)> on_chosen,
                                                  std::function<void()> on_closed) {
        (void)items;
        (void)x;
        (void)y;
        (void)on_chosen;
        (void)on_closed;
        return std::string("this window has no menus");
    }
};

}  // namespace nimbrel::framework
