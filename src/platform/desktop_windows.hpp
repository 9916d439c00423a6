#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/screens.hpp"

namespace nimbrel::platform {

// A top-level window of any application (an X window id); 0 is none.
using NativeWindow = std::uint64_t;

// The two names of a window's class (WM_CLASS): instance and class.
struct WindowClass {
    std::string instance;
    std::string name;
};

// One top-level window of the desktop's stacking order, as the window manager describes it.
struct StackedWindow {
    NativeWindow id = 0;
    // _NET_WM_PID when published (0 otherwise).
    std::uint32_t pid = 0;
    // _NET_WM_STATE_HIDDEN (minimised or shaded) or not viewable.
    bool hidden = false;
    // _NET_WM_DESKTOP; 0xFFFFFFFF is every desktop; no value when not published.
    std::optional<std::uint32_t> desktop;
    // The _NET_WM_WINDOW_TYPE atoms' names, such as "_NET_WM_WINDOW_TYPE_DOCK".
    std::vector<std::string> types;
    // What the user sees of it in root coordinates: the client area grown by the frame extents
    // of the window manager, shrunk by the invisible shadow of client-side decorations.
    ScreenRect bounds;
};

struct WindowStack {
    // Front to back.
    std::vector<StackedWindow> windows;
    // _NET_CURRENT_DESKTOP; no value without a window manager.
    std::optional<std::uint32_t> current_desktop;
};

// The desktop's windows as far as the program looks at other applications: which one is in
// front, which process shows it, and bringing one back to the front.
class DesktopWindows {
public:
    virtual ~DesktopWindows() = default;
    // The active window, 0 when there is none.
    virtual NativeWindow foreground_window() = 0;
    virtual bool window_exists(NativeWindow window) = 0;
    // The id of the process that shows the window on this machine; 0 when unknown (no id
    // published, or the window belongs to another host).
    virtual std::uint32_t window_process_id(NativeWindow window) = 0;
    virtual std::optional<WindowClass> window_class(NativeWindow window) = 0;
    // The full path of the process's executable; no value when it cannot be read.
    virtual std::optional<std::string> process_image_path(std::uint32_t pid) = 0;
    // Asks for the window to be restored and made the active one.
    virtual void activate_window(NativeWindow window) = 0;
    // The top-level windows front to back: the window manager's stacking list, or without one the
    // root window's viewable children. No value when the display cannot be read.
    virtual std::optional<WindowStack> window_stack() { return std::nullopt; }
    // Waits until the desktop reports the window as the active one with the keyboard focus in it,
    // for at most `limit`. True as soon as it does; false when the time ran out or the desktop
    // cannot tell.
    virtual bool wait_until_focused(NativeWindow window, std::chrono::milliseconds limit) {
        (void)window;
        (void)limit;
        return false;
    }
};

}  // namespace nimbrel::platform
