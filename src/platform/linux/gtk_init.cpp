#include "platform/linux/gtk_init.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <mutex>

#include "platform/linux/x_error_handlers.hpp"

namespace nimbrel::platform::linux_backend {

bool ensure_gtk() {
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] {
        // The program drives X11 directly (clipboard, input, windows), so GDK must use it too.
        gdk_set_allowed_backends("x11");
        ok = gtk_init_check(nullptr, nullptr) != FALSE;
        if (ok) install_x_error_handlers();
    });
    return ok;
}

}  // namespace nimbrel::platform::linux_backend
