#include "platform/linux/x11_screens.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdk.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <fmt/format.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/cursor_screen.hpp"
#include "framework/log.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

std::vector<ScreenRect> rects_of(const std::vector<std::uint32_t>& v) {
    std::vector<ScreenRect> out;
    for (std::size_t i = 0; i + 4 <= v.size(); i += 4) {
        out.push_back(ScreenRect{static_cast<std::int32_t>(v[i]), static_cast<std::int32_t>(v[i + 1]),
                                 static_cast<std::int32_t>(v[i + 2]), static_cast<std::int32_t>(v[i + 3])});
    }
    return out;
}

// One channel of a pixel by its visual mask, scaled to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = std::countr_zero(mask);
    unsigned long max = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

struct X11Screens::SharedImage {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    bool attached = false;
};

X11Screens::~X11Screens() {
    std::lock_guard g(mutex_);
    release_shared_image();
}

void X11Screens::release_shared_image() {
    if (!shared_) return;
    if (shared_->attached && connection_) {
        XShmDetach(connection_->display(), &shared_->info);
        XSync(connection_->display(), False);
        connection_->take_error();
    }
    if (shared_->image != nullptr) {
        shared_->image->data = nullptr;  // the segment is not the image's to free
        XDestroyImage(shared_->image);
    }
    if (shared_->info.shmaddr != nullptr && shared_->info.shmaddr != reinterpret_cast<char*>(-1)) {
        shmdt(shared_->info.shmaddr);
    }
    shared_.reset();
}

void X11Screens::release_grab_memory() {
    std::lock_guard g(mutex_);
    release_shared_image();
}

XImage* X11Screens::shared_grab(const ScreenRect& rect) {
    if (shared_memory_refused_) return nullptr;
    Display* d = connection_->display();
    const int screen = DefaultScreen(d);
    if (shared_ && (shared_->image->width != rect.width || shared_->image->height != rect.height)) {
        release_shared_image();
    }
    auto refuse = [&](const char* why) -> XImage* {
        framework::log::info("nimbrel_lib::screens", fmt::format("[Screens] shared-memory grabs unavailable ({}); copying "
                                                     "through the X connection",
                                                     why));
        release_shared_image();
        shared_memory_refused_ = true;
        return nullptr;
    };
    if (!shared_) {
        if (!XShmQueryExtension(d)) return refuse("no MIT-SHM extension");
        auto made = std::make_unique<SharedImage>();
        made->info.shmid = -1;
        made->image = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                                      ZPixmap, nullptr, &made->info, static_cast<unsigned>(rect.width),
                                      static_cast<unsigned>(rect.height));
        if (made->image == nullptr) return refuse("the image could not be made");
        shared_ = std::move(made);
        const auto bytes = static_cast<std::size_t>(shared_->image->bytes_per_line) *
                           static_cast<std::size_t>(shared_->image->height);
        shared_->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shared_->info.shmid < 0) return refuse("no shared-memory segment");
        shared_->info.shmaddr = static_cast<char*>(shmat(shared_->info.shmid, nullptr, 0));
        shared_->image->data = shared_->info.shmaddr;
        shared_->info.readOnly = False;
        const bool mapped = shared_->info.shmaddr != reinterpret_cast<char*>(-1);
        if (mapped) {
            shared_->attached = XShmAttach(d, &shared_->info) != 0;
            XSync(d, False);
        }
        // Marked for removal at once: the segment goes away with the last detach, also when this
        // process dies.
        shmctl(shared_->info.shmid, IPC_RMID, nullptr);
        if (!mapped) return refuse("the segment could not be mapped");
        // A server on another machine, or one that may not read this process's memory, refuses the
        // attach with an X error.
        if (connection_->take_error() != 0 || !shared_->attached) {
            shared_->attached = false;
            return refuse("the server refused the segment");
        }
    }
    if (!XShmGetImage(d, connection_->root(), shared_->image, rect.x, rect.y, AllPlanes)) {
        connection_->take_error();
        return nullptr;
    }
    if (connection_->take_error() != 0) return nullptr;
    return shared_->image;
}

X11Screens::X11Screens(bool shared_memory) : shared_memory_refused_(!shared_memory) {
    if (const char* env = std::getenv("GDK_SCALE")) {
        int v = std::atoi(env);
        if (v >= 1) scale_ = v;
    }
}

bool X11Screens::connect() {
    if (!connection_) connection_ = X11Connection::open();
    return connection_ != nullptr;
}

void X11Screens::refresh_scale_from_gdk() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) scale_ = gdk_monitor_get_scale_factor(monitor);
}

std::optional<ScreenPoint> X11Screens::cursor_position() {
    std::lock_guard g(mutex_);
    if (!connect()) return std::nullopt;
    ::Window root_return = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(connection_->display(), connection_->root(), &root_return, &child, &rx, &ry, &wx, &wy, &mask)) {
        return std::nullopt;
    }
    return ScreenPoint{rx, ry};
}

std::vector<MonitorInfo> X11Screens::monitors() {
    std::lock_guard g(mutex_);
    std::vector<MonitorInfo> out;
    if (!connect()) return out;
    Display* d = connection_->display();
    ::Window root = connection_->root();

    // Work areas of the current desktop.
    std::uint32_t desktop = 0;
    if (auto current = connection_->read_cardinals(root, "_NET_CURRENT_DESKTOP"); current && !current->empty()) {
        desktop = (*current)[0];
    }
    std::vector<ScreenRect> gtk_areas;
    std::string gtk_name = "_GTK_WORKAREAS_D" + std::to_string(desktop);
    if (auto v = connection_->read_cardinals(root, gtk_name.c_str())) gtk_areas = rects_of(*v);
    std::optional<ScreenRect> net_area;
    if (auto v = connection_->read_cardinals(root, "_NET_WORKAREA")) {
        auto all = rects_of(*v);
        if (desktop < all.size()) net_area = all[desktop];
    }

    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(d, &event_base, &error_base)) {
        int n = 0;
        XRRMonitorInfo* list = XRRGetMonitors(d, root, True, &n);
        for (int i = 0; list != nullptr && i < n; ++i) {
            MonitorInfo m;
            m.rect = ScreenRect{list[i].x, list[i].y, list[i].width, list[i].height};
            m.primary = list[i].primary != 0;
            out.push_back(m);
        }
        if (list != nullptr) XRRFreeMonitors(list);
    }
    if (out.empty()) {
        MonitorInfo m;
        m.rect = ScreenRect{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
        out.push_back(m);
    }
    // Without a primary output the first monitor plays that part, as for GDK.
    bool any_primary = false;
    for (const auto& m : out) any_primary = any_primary || m.primary;
    if (!any_primary) out.front().primary = true;
    for (auto& m : out) {
        m.work = framework::monitor_work_area(m.rect, gtk_areas, net_area);
        m.scale = static_cast<double>(scale_.load());
    }
    return out;
}

std::optional<ScreenRect> X11Screens::virtual_screen() {
    std::lock_guard g(mutex_);
    if (!connect()) return std::nullopt;
    Display* d = connection_->display();
    return ScreenRect{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

base::Result<ScreenPixels> X11Screens::grab(const ScreenRect& rect) { return grab_then(rect, {}); }

base::Result<ScreenPixels> X11Screens::grab_then(const ScreenRect& rect, const std::function<void(bool read)>& taken) {
    // The screen has been read once the server answered; converting comes after.
    struct Taken {
        const std::function<void(bool)>& fn;
        bool done = false;
        void operator()(bool read) {
            if (!done && fn) fn(read);
            done = true;
        }
        ~Taken() { (*this)(false); }
    } tell{taken};
    std::lock_guard g(mutex_);
    if (!connect()) return base::failure("cannot open the X display");
    Display* d = connection_->display();
    XImage* image = rect.width > 0 && rect.height > 0 ? shared_grab(rect) : nullptr;
    const bool shared = image != nullptr;
    if (!shared) {
        image = XGetImage(d, connection_->root(), rect.x, rect.y, static_cast<unsigned>(rect.width),
                          static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
        int code = connection_->take_error();
        if (image == nullptr) return base::failure("XGetImage failed (X error " + std::to_string(code) + ")");
    }
    tell(true);
    ScreenPixels out;
    out.width = static_cast<std::uint32_t>(image->width);
    out.height = static_cast<std::uint32_t>(image->height);
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    std::uint8_t* o = out.rgba.data();
    const bool fast = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                      image->blue_mask == 0xFF && image->byte_order == LSBFirst;
    for (int y = 0; y < image->height; ++y) {
        if (fast) {
            // Whole pixels at a time (the compiler vectorises this): BGRX words to RGBA bytes.
            const auto* row = reinterpret_cast<const std::uint8_t*>(image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
            for (int x = 0; x < image->width; ++x, o += 4) {
                std::uint32_t px = 0;
                std::memcpy(&px, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
                // The fourth byte is undefined in a 24-bit visual; the caller makes it opaque.
                const std::uint32_t rgba = ((px >> 16) & 0xffu) | (px & 0xff00u) | ((px & 0xffu) << 16) | (px & 0xff000000u);
                std::memcpy(o, &rgba, 4);
            }
        } else {
            for (int x = 0; x < image->width; ++x) {
                unsigned long px = XGetPixel(image, x, y);
                *o++ = channel(px, image->red_mask);
                *o++ = channel(px, image->green_mask);
                *o++ = channel(px, image->blue_mask);
                *o++ = 0;
            }
        }
    }
    if (!shared) XDestroyImage(image);
    return out;
}

}  // namespace nimbrel::platform::linux_backend
