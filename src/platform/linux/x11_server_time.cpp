#include "platform/linux/x11_server_time.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace nimbrel::platform::linux_backend {

std::uint32_t x11_server_time() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return 0;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    Atom prop = XInternAtom(d, "NIMBREL_TIMESTAMP", False);
    unsigned char zero = 0;
    XChangeProperty(d, w, prop, XA_INTEGER, 8, PropModeReplace, &zero, 1);
    XEvent ev;
    std::uint32_t time = 0;
    // The property change comes straight back as a PropertyNotify carrying the server time.
    XWindowEvent(d, w, PropertyChangeMask, &ev);
    if (ev.type == PropertyNotify) time = static_cast<std::uint32_t>(ev.xproperty.time);
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return time;
}

}  // namespace nimbrel::platform::linux_backend
