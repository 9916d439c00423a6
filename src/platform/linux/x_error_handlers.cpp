#include "platform/linux/x_error_handlers.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace nimbrel::platform::linux_backend {
namespace {

std::mutex g_mutex;
std::map<Display*, int> g_own;  // display -> last error code
XErrorHandler g_previous = nullptr;
std::atomic<void (*)()> g_display_lost{nullptr};
std::once_flag g_once;
// The display-lost work: 0 not begun, 1 under way, 2 done.
std::atomic<int> g_lost_state{0};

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
    // Every thread with a connection of its own (GDK's, the clipboard's, input's) meets the loss.
    // The first runs the display-lost work; the others wait for it, within bounds, so that none
    // ends the process while the clean exit is still being written.
    int expected = 0;
    if (g_lost_state.compare_exchange_strong(expected, 1)) {
        if (auto handler = g_display_lost.load()) handler();
        g_lost_state.store(2);
    } else {
        for (int i = 0; i < 500 && g_lost_state.load() != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
