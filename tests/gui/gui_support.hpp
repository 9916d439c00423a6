#pragma once
// Helpers for tests that run real GTK windows and WebKit views under the test display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::gui_test {

// Runs the main loop until the condition holds or the time is up.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void pump_for(std::chrono::milliseconds duration) {
    auto until = std::chrono::steady_clock::now() + duration;
    pump_until([&] { return std::chrono::steady_clock::now() >= until; }, duration + std::chrono::seconds(1));
}

inline Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

struct XGeometry {
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    bool mapped = false;
};

inline std::optional<XGeometry> x_geometry(std::uint64_t xid) {
    Display* d = x_display();
    XWindowAttributes a{};
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    Status ok = XGetWindowAttributes(d, static_cast<Window>(xid), &a);
    int root_x = 0;
    int root_y = 0;
    Window child = 0;
    if (ok != 0) XTranslateCoordinates(d, static_cast<Window>(xid), a.root, 0, 0, &root_x, &root_y, &child);
    if (gdk_x11_display_error_trap_pop(gdk_display_get_default()) != 0 || ok == 0) return std::nullopt;
    return XGeometry{root_x, root_y, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                     a.map_state == IsViewable};
}

inline std::vector<unsigned long> x_cardinals(std::uint64_t xid, const char* property, Atom type) {
    Display* d = x_display();
    Atom prop = XInternAtom(d, property, False);
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, static_cast<Window>(xid), prop, 0, 64, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            auto* values = reinterpret_cast<unsigned long*>(data);
            out.assign(values, values + count);
        }
        XFree(data);
    }
    return out;
}

inline std::set<std::string> x_wm_state(std::uint64_t xid) {
    std::set<std::string> names;
    for (unsigned long atom : x_cardinals(xid, "_NET_WM_STATE", XA_ATOM)) {
        char* name = XGetAtomName(x_display(), static_cast<Atom>(atom));
        if (name != nullptr) {
            names.insert(name);
            XFree(name);
        }
    }
    return names;
}

inline bool window_manager_running() {
    Display* d = x_display();
    return !x_cardinals(DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

// The names (comm) of the direct children of a process.
inline std::multiset<std::string> child_process_names(int pid) {
    std::multiset<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto open = line.find('(');
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
        std::string comm = line.substr(open + 1, close - open - 1);
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) != 2) continue;
        if (ppid == pid && state != 'Z') names.insert(comm);
    }
    return names;
}

inline int count_prefix(const std::multiset<std::string>& names, const std::string& prefix) {
    int n = 0;
    for (const auto& name : names) {
        if (name.rfind(prefix, 0) == 0) ++n;
    }
    return n;
}

}  // namespace nimbrel::gui_test
