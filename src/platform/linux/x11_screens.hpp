#pragma once
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/linux/x11_connection.hpp"
#include "platform/screens.hpp"

namespace nimbrel::platform::linux_backend {

// Monitors from XRandR with their work areas (the monitor intersected with _GTK_WORKAREAS_D<n>
// when the desktop publishes it, else with _NET_WORKAREA), the pointer, and root-window grabs.
// The scale is GDK's window scale, an integer on X11 because GTK sizes windows in those units; it
// is read from GDK on the main thread (refresh_scale_from_gdk) and from GDK_SCALE until then.
class X11Screens final : public Screens {
public:
    X11Screens();

    std::optional<ScreenPoint> cursor_position() override;
    std::vector<MonitorInfo> monitors() override;
    std::optional<ScreenRect> virtual_screen() override;
    std::optional<ScreenPixels> grab(const ScreenRect& rect, std::string& error) override;

    // Main thread only, with GTK started.
    void refresh_scale_from_gdk();

private:
    bool connect();
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
    std::atomic<int> scale_{1};
};

}  // namespace nimbrel::platform::linux_backend
