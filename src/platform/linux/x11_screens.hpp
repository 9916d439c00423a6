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
    // Grabs go through a shared-memory segment when the server allows it; `shared_memory` false
    // always copies through the connection.
    explicit X11Screens(bool shared_memory = true);

    std::optional<ScreenPoint> cursor_position() override;
    std::vector<MonitorInfo> monitors() override;
    std::optional<ScreenRect> virtual_screen() override;
    base::Result<ScreenPixels> grab(const ScreenRect& rect) override;
    base::Result<ScreenPixels> grab_then(const ScreenRect& rect, const std::function<void(bool read)>& taken) override;
    void release_grab_memory() override;

    // Main thread only, with GTK started.
    void refresh_scale_from_gdk();

    ~X11Screens() override;

private:
    struct SharedImage;
    bool connect();
    // The grab through a shared-memory segment (no copy through the socket); no value, and the
    // caller falls back to XGetImage, when the server cannot share memory with this process.
    _XImage* shared_grab(const ScreenRect& rect);
    void release_shared_image();
    std::mutex mutex_;
    // Kept between grabs of one size: scroll capture grabs the same region four times a second.
    std::unique_ptr<SharedImage> shared_;
    bool shared_memory_refused_ = false;
    std::unique_ptr<X11Connection> connection_;
    std::atomic<int> scale_{1};
};

}  // namespace nimbrel::platform::linux_backend
