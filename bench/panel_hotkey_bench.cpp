// From the show/hide hotkey to the panel on screen with the keyboard focus: the time between
// the key press (sent with XTest) and the moment the X server has mapped the panel window and the
// window manager has made it the active window. The panel's page is loaded beforehand.
//
// Runs the test build of the program (build/nimbrel, or $NIMBREL_BIN) in a private home and
// talks to it through its control socket, so it needs the test build, a display with a window
// manager that sets _NET_ACTIVE_WINDOW (openbox) and a session bus, as the GUI tests do:
//   build/bench/panel_hotkey_bench
// Each repetition is one press; the report gives the median of 20.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/key_presser.hpp"
#include "support/private_program.hpp"
#include "support/wait_until.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The program, started once for all repetitions with its pages loaded.
struct Program {
    // No settings window at start: only the panel is measured.
    nimbrel::bench::PrivateProgram program{
        {.tree_name = "hotkey",
         .settings = R"({"hotkey":"Shift+CmdOrCtrl+V","max_clips":500,"tray_only":true})",
         .quiet = true}};
    Window main = 0;
    std::string error;

    Program() {
        if (!program.started()) {
            error = program.error();
            return;
        }
        bool loaded = nimbrel::bench::wait_until(
            [&] {
                auto s = program.loaded_state();
                if (!s) return false;
                for (const auto& w : (*s)["windows"]) {
                    if (w["label"] == "main") main = static_cast<Window>(w["xid"].get<std::uint64_t>());
                }
                return main != 0;
            },
            std::chrono::seconds(30));
        if (!loaded) error = "the pages did not load (is this a test build?)";
    }
};

// Our own view of the screen: the root's active-window property and the panel's map state.
struct Observer {
    Display* display = XOpenDisplay(nullptr);
    Atom active = display ? XInternAtom(display, "_NET_ACTIVE_WINDOW", False) : 0;

    ~Observer() {
        if (display) XCloseDisplay(display);
    }

    Window active_window() {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        Window w = 0;
        if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr && count == 1) {
            w = *reinterpret_cast<Window*>(data);
        }
        if (data) XFree(data);
        return w;
    }

    bool viewable(Window w) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable;
    }

    void press_hotkey() { nimbrel::bench::press_keys(display, {XK_Control_L, XK_Shift_L, XK_v}); }

    // Waits for the events that can change the answer instead of polling the server in a loop.
    template <class Done>
    bool wait_until(Window panel, Done done, std::chrono::milliseconds limit) {
        XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
        XSelectInput(display, panel, StructureNotifyMask);
        XSync(display, False);
        auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            while (XPending(display) > 0) {
                XEvent e;
                XNextEvent(display, &e);
            }
            if (done()) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
};

void BM_HotkeyToFocusedPanel(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs DISPLAY (Xvfb with openbox) and a session bus");
        return;
    }
    static Program program;
    if (!program.error.empty()) {
        state.SkipWithError(program.error.c_str());
        return;
    }
    Observer x;
    if (x.display == nullptr) {
        state.SkipWithError("cannot open the display");
        return;
    }
    const Window panel = program.main;
    for (auto _ : state) {
        // Out of the grace period of the last hide request, with the panel hidden.
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        if (x.viewable(panel)) {
            state.SkipWithError("the panel was still shown");
            return;
        }
        auto start = Clock::now();
        x.press_hotkey();
        bool shown = x.wait_until(
            panel, [&] { return x.viewable(panel) && x.active_window() == panel; }, std::chrono::seconds(5));
        auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (!shown) {
            state.SkipWithError("the panel did not come up focused within 5 s");
            return;
        }
        state.SetIterationTime(elapsed);

        // Hidden again through the page's hand-shake, outside the measurement.
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        x.press_hotkey();
        if (!x.wait_until(panel, [&] { return !x.viewable(panel); }, std::chrono::seconds(5))) {
            state.SkipWithError("the panel did not hide");
            return;
        }
    }
}

BENCHMARK(BM_HotkeyToFocusedPanel)
    ->Iterations(1)
    ->Repetitions(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

}  // namespace
