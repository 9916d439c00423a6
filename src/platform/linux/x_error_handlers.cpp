#include "platform/linux/x_error_handlers.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

namespace nimbrel::platform::linux_backend {
namespace {

std::mutex g_mutex;
std::map<Display*, int> g_own;  // display -> last error code
XErrorHandler g_previous = nullptr;
std::atomic<void (*)()> g_display_lost{nullptr};
std::once_flag g_once;

int on_x_error(Display* display, XErrorEvent* event) {
    {
        std::lock_guard g(g_mutex);
        auto it = g_own.find(display);
        if (it != g_own.end()) {
            it->second = event->error_code;
            return 0;
        }
    }
    return g_previous != nullptr ? g_previous(display, event) : 0;
}

int on_x_io_error(Display*) {
    // Several threads hold connections of their own and learn of the loss at about the same time:
    // the first one does the clean-exit work and ends the process; the others wait for it rather
    // than ending the process under its feet.
    static std::mutex exiting;
    exiting.lock();
    if (auto handler = g_display_lost.load()) handler();
    // Returning would let Xlib end the process with an error code; the display going away is a
    // normal end for a desktop program (the session ended).
    _exit(0);
}

}  // namespace

void install_x_error_handlers() {
    std::call_once(g_once, [] {
        g_previous = XSetErrorHandler(on_x_error);
        XSetIOErrorHandler(on_x_io_error);
    });
}

void register_own_display(Display* display) {
    std::lock_guard g(g_mutex);
    g_own[display] = 0;
}

void unregister_own_display(Display* display) {
    std::lock_guard g(g_mutex);
    g_own.erase(display);
}

int take_last_x_error(Display* display) {
    std::lock_guard g(g_mutex);
    auto it = g_own.find(display);
    if (it == g_own.end()) return 0;
    int code = it->second;
    it->second = 0;
    return code;
}

void set_display_lost_handler(void (*handler)()) { g_display_lost.store(handler); }

}  // namespace nimbrel::platform::linux_backend
