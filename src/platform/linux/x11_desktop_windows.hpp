#pragma once
#include <memory>
#include <mutex>

#include "platform/desktop_windows.hpp"
#include "platform/linux/x11_connection.hpp"

namespace nimbrel::platform::linux_backend {

// Other applications' windows through the window manager's EWMH properties, on a private
// connection: _NET_ACTIVE_WINDOW, _NET_WM_PID (trusted only when WM_CLIENT_MACHINE names this
// host), WM_CLASS, and activation by a _NET_ACTIVE_WINDOW request.
class X11DesktopWindows final : public DesktopWindows {
public:
    NativeWindow foreground_window() override;
    bool window_exists(NativeWindow window) override;
    std::uint32_t window_process_id(NativeWindow window) override;
    std::optional<WindowClass> window_class(NativeWindow window) override;
    std::optional<std::string> process_image_path(std::uint32_t pid) override;
    void activate_window(NativeWindow window) override;
    bool wait_until_focused(NativeWindow window, std::chrono::milliseconds limit) override;
    std::optional<WindowStack> window_stack() override;

private:
    bool connect();
    bool focused_now(::Window window);
    std::optional<StackedWindow> describe(::Window window, bool managed);
    ::Window scratch_window();
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
    ::Window scratch_ = 0;
};

}  // namespace nimbrel::platform::linux_backend
