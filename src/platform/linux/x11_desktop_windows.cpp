#include "platform/linux/x11_desktop_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace nimbrel::platform::linux_backend {

bool X11DesktopWindows::connect() {
    if (!connection_) connection_ = X11Connection::open();
    return connection_ != nullptr;
}

::Window X11DesktopWindows::scratch_window() {
    if (scratch_ == 0) {
        Display* d = connection_->display();
        XSetWindowAttributes attrs{};
        attrs.event_mask = PropertyChangeMask;
        scratch_ = XCreateWindow(d, connection_->root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                 CWEventMask, &attrs);
    }
    return scratch_;
}

NativeWindow X11DesktopWindows::foreground_window() {
    std::lock_guard g(mutex_);
    if (!connect()) return 0;
    auto values = connection_->read_cardinals(connection_->root(), "_NET_ACTIVE_WINDOW");
    if (!values || values->empty() || (*values)[0] == 0) return 0;
    // Window managers may leave the property naming a window that is gone: then nothing is in front.
    XWindowAttributes attrs;
    Status ok = XGetWindowAttributes(connection_->display(), static_cast<::Window>((*values)[0]), &attrs);
    if (connection_->take_error() != 0 || ok == 0) return 0;
    return (*values)[0];
}

bool X11DesktopWindows::window_exists(NativeWindow window) {
    std::lock_guard g(mutex_);
    if (window == 0 || !connect()) return false;
    XWindowAttributes attrs;
    Status ok = XGetWindowAttributes(connection_->display(), static_cast<::Window>(window), &attrs);
    bool error = connection_->take_error() != 0;
    return ok != 0 && !error;
}

std::uint32_t X11DesktopWindows::window_process_id(NativeWindow window) {
    std::lock_guard g(mutex_);
    if (window == 0 || !connect()) return 0;
    auto w = static_cast<::Window>(window);
    // A process id means something only on the machine it came from.
    auto machine = connection_->read_property(w, XA_WM_CLIENT_MACHINE);
    if (!machine || machine->format != 8) return 0;
    std::string host(machine->bytes.begin(), machine->bytes.end());
    if (auto nul = host.find('\0'); nul != std::string::npos) host.resize(nul);
    if (host != local_host_name()) return 0;
    auto pid = connection_->read_cardinals(w, "_NET_WM_PID");
    if (!pid || pid->empty()) return 0;
    return (*pid)[0];
}

std::optional<WindowClass> X11DesktopWindows::window_class(NativeWindow window) {
    std::lock_guard g(mutex_);
    if (window == 0 || !connect()) return std::nullopt;
    XClassHint hint{};
    Status ok = XGetClassHint(connection_->display(), static_cast<::Window>(window), &hint);
    connection_->take_error();
    if (ok == 0) return std::nullopt;
    WindowClass cls{hint.res_name != nullptr ? hint.res_name : "", hint.res_class != nullptr ? hint.res_class : ""};
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return cls;
}

std::optional<std::string> X11DesktopWindows::process_image_path(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[4096];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    std::string path(buf, static_cast<std::size_t>(n));
    // An executable replaced on disk while running reads as "<path> (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

void X11DesktopWindows::activate_window(NativeWindow window) {
    std::lock_guard g(mutex_);
    if (window == 0 || !connect()) return;
    Display* d = connection_->display();
    // A current server time, so the window manager does not take the request for a stale one.
    ::Window scratch = scratch_window();
    Atom stamp = connection_->atom("NIMBREL_TIMESTAMP");
    unsigned char nothing = 0;
    XChangeProperty(d, scratch, stamp, XA_INTEGER, 8, PropModeAppend, &nothing, 0);
    XEvent pe;
    XWindowEvent(d, scratch, PropertyChangeMask, &pe);
    Time now = pe.xproperty.time;

    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<::Window>(window);
    ev.xclient.message_type = connection_->atom("_NET_ACTIVE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // the request comes from a pager-like tool, acting for the user
    ev.xclient.data.l[1] = static_cast<long>(now);
    ev.xclient.data.l[2] = 0;
    XSendEvent(d, connection_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
    connection_->take_error();
}

// _NET_ACTIVE_WINDOW names the window and the X input focus lies in it (on the window itself or
// on a window inside it, as toolkits focus a child of their top-level window).
bool X11DesktopWindows::focused_now(::Window window) {
    Display* d = connection_->display();
    auto active = connection_->read_cardinals(connection_->root(), "_NET_ACTIVE_WINDOW");
    if (!active || active->empty() || (*active)[0] != window) return false;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    while (focus != None && focus != PointerRoot) {
        if (focus == window) return true;
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, focus, &root, &parent, &children, &count) == 0) break;
        if (children != nullptr) XFree(children);
        if (parent == root || parent == None) break;
        focus = parent;
    }
    connection_->take_error();
    return false;
}

bool X11DesktopWindows::wait_until_focused(NativeWindow window, std::chrono::milliseconds limit) {
    std::lock_guard g(mutex_);
    if (window == 0 || !connect()) return false;
    Display* d = connection_->display();
    auto w = static_cast<::Window>(window);
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Listen first, then look: a change between the two still wakes the wait. A change of the
    // active window comes as a property change of the root window, the focus as a FocusIn.
    XSelectInput(d, connection_->root(), PropertyChangeMask);
    XSelectInput(d, w, FocusChangeMask);
    XSync(d, False);
    connection_->take_error();
    bool focused = false;
    for (;;) {
        focused = focused_now(w);
        if (focused) break;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (XPending(d) == 0) {
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            (void)::poll(&fd, 1, static_cast<int>(left.count()));
        }
        // What woke the wait says only that something changed; the state above decides.
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
        }
    }
    XSelectInput(d, w, NoEventMask);
    XSelectInput(d, connection_->root(), NoEventMask);
    XSync(d, True);  // drops what arrived meanwhile; the scratch window's events are only awaited when asked
    connection_->take_error();
    return focused;
}

std::optional<StackedWindow> X11DesktopWindows::describe(::Window window, bool managed) {
    Display* d = connection_->display();
    XWindowAttributes attrs;
    Status ok = XGetWindowAttributes(d, window, &attrs);
    if (connection_->take_error() != 0 || ok == 0) return std::nullopt;
    StackedWindow w;
    w.id = window;
    w.hidden = attrs.map_state != IsViewable;
    if (auto pid = connection_->read_cardinals(window, "_NET_WM_PID"); pid && !pid->empty()) w.pid = (*pid)[0];
    if (auto desk = connection_->read_cardinals(window, "_NET_WM_DESKTOP"); desk && !desk->empty()) {
        w.desktop = (*desk)[0];
    }
    if (auto states = connection_->read_cardinals(window, "_NET_WM_STATE")) {
        const Atom hidden = connection_->atom("_NET_WM_STATE_HIDDEN");
        for (auto a : *states) {
            if (a == hidden) w.hidden = true;
        }
    }
    if (auto types = connection_->read_cardinals(window, "_NET_WM_WINDOW_TYPE")) {
        for (auto a : *types) w.types.push_back(connection_->atom_name(static_cast<Atom>(a)));
    }
    int root_x = 0;
    int root_y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d, window, connection_->root(), 0, 0, &root_x, &root_y, &child);
    if (connection_->take_error() != 0) return std::nullopt;
    long left = 0, right = 0, top = 0, bottom = 0;
    // The window manager's frame (title bar, borders) is part of what the user sees.
    if (managed) {
        if (auto ext = connection_->read_cardinals(window, "_NET_FRAME_EXTENTS"); ext && ext->size() >= 4) {
            left += (*ext)[0];
            right += (*ext)[1];
            top += (*ext)[2];
            bottom += (*ext)[3];
        }
    }
    // Client-side decorations draw an invisible shadow inside the client area.
    if (auto ext = connection_->read_cardinals(window, "_GTK_FRAME_EXTENTS"); ext && ext->size() >= 4) {
        left -= (*ext)[0];
        right -= (*ext)[1];
        top -= (*ext)[2];
        bottom -= (*ext)[3];
    }
    w.bounds = ScreenRect{static_cast<std::int32_t>(root_x - left), static_cast<std::int32_t>(root_y - top),
                          static_cast<std::int32_t>(attrs.width + left + right),
                          static_cast<std::int32_t>(attrs.height + top + bottom)};
    return w;
}

std::optional<WindowStack> X11DesktopWindows::window_stack() {
    std::lock_guard g(mutex_);
    if (!connect()) return std::nullopt;
    Display* d = connection_->display();
    WindowStack stack;
    std::vector<::Window> bottom_to_top;
    auto listed = connection_->read_cardinals(connection_->root(), "_NET_CLIENT_LIST_STACKING");
    const bool managed = listed.has_value() && !listed->empty();
    if (managed) {
        for (auto v : *listed) bottom_to_top.push_back(static_cast<::Window>(v));
        if (auto desk = connection_->read_cardinals(connection_->root(), "_NET_CURRENT_DESKTOP"); desk && !desk->empty()) {
            stack.current_desktop = (*desk)[0];
        }
    } else {
        ::Window root_ret = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        Status ok = XQueryTree(d, connection_->root(), &root_ret, &parent, &children, &count);
        if (connection_->take_error() != 0 || ok == 0) return std::nullopt;
        for (unsigned int i = 0; i < count; ++i) bottom_to_top.push_back(children[i]);
        if (children != nullptr) XFree(children);
    }
    for (auto it = bottom_to_top.rbegin(); it != bottom_to_top.rend(); ++it) {
        auto w = describe(*it, managed);
        if (!w) continue;
        if (!managed) {
            // Without a window manager only what is mapped and drawn is a window to pick.
            XWindowAttributes attrs;
            if (XGetWindowAttributes(d, *it, &attrs) == 0 || connection_->take_error() != 0) continue;
            if (attrs.c_class == InputOnly) continue;
        }
        stack.windows.push_back(std::move(*w));
    }
    return stack;
}

}  // namespace nimbrel::platform::linux_backend
