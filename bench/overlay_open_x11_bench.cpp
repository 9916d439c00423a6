// From the screenshot hotkey to the final overlay picture on the screen, beside another
// screenshot tool's overlay in the same desktop: the screen (its middle quarter) is grabbed as
// fast as the X server answers from the key press on, and the time is that of the first grab
// showing the frozen picture dimmed (for the peer tool, of the first grab equal to the picture it
// settles on). "first" is the first press in a run of the program (a fresh start each
// repetition), "later" a press after one overlay has come and gone. The counter one_change is 1
// when the screen went from the desktop straight to the final picture.
//
// Runs the test build of the program (build/nimbrel, or $NIMBREL_BIN) in a private home, in a
// desktop with a window manager and a session bus, as the GUI tests do:
//   scripts/desktop-session build-test/bench/overlay_open_x11_bench
// The peer is `flameshot gui` when flameshot is installed (it is not one of the program's
// dependencies).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "support/frame_watch.hpp"
#include "support/key_presser.hpp"
#include "support/private_program.hpp"
#include "support/wait_until.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nimbrel::bench::FrameReport;
using nimbrel::bench::FrameWatch;

constexpr auto kSettle = std::chrono::milliseconds(800);
constexpr auto kLimit = std::chrono::seconds(15);

// A busy picture as the desktop's background, so that a dimmed pixel differs from its original
// everywhere: hues across, brightness down.
bool paint_desktop(Display* d) {
    const int screen = DefaultScreen(d);
    const int w = DisplayWidth(d, screen);
    const int h = DisplayHeight(d, screen);
    if (DefaultDepth(d, screen) < 24) return false;
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0,
                                 nullptr, static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    if (image == nullptr) return false;
    image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned long r = 60 + (195 * x) / w;
            const unsigned long g = 60 + (195 * y) / h;
            const unsigned long b = 60 + ((x / 16 + y / 16) % 2) * 120;
            XPutPixel(image, x, y, (r << 16) | (g << 8) | b);
        }
    }
    Pixmap pixmap = XCreatePixmap(d, RootWindow(d, screen), static_cast<unsigned>(w), static_cast<unsigned>(h),
                                  static_cast<unsigned>(DefaultDepth(d, screen)));
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSetWindowBackgroundPixmap(d, RootWindow(d, screen), pixmap);
    XClearWindow(d, RootWindow(d, screen));
    XFreeGC(d, gc);
    XFreePixmap(d, pixmap);
    XDestroyImage(image);
    XSync(d, False);
    return true;
}

struct Desktop {
    Display* display = XOpenDisplay(nullptr);
    int width = 0;
    int height = 0;
    std::string error;

    Desktop() {
        if (display == nullptr) {
            error = "cannot open the display";
            return;
        }
        width = DisplayWidth(display, DefaultScreen(display));
        height = DisplayHeight(display, DefaultScreen(display));
        if (!paint_desktop(display)) error = "the desktop cannot be painted (needs 24-bit colour)";
        // The pointer on no window: nothing is highlighted when the overlay comes up.
        XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 3, 3);
        XSync(display, False);
    }
    ~Desktop() {
        if (display != nullptr) XCloseDisplay(display);
    }
    // The middle quarter of the screen: every kind of frame shows there, and the X server is
    // left enough time for the overlay.
    FrameWatch watch() const { return FrameWatch(width / 4, height / 4, width / 2, height / 2); }
    void escape() {
        nimbrel::bench::press_keys(display, {XK_Escape});
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
};

// One press of the screenshot hotkey, watched.
FrameReport press_and_watch(const Desktop& desktop) {
    FrameWatch watch = desktop.watch();
    if (!watch.ok()) return {};
    const auto start = Clock::now();
    nimbrel::bench::press_keys(watch.display(), {XK_Control_L, XK_Shift_L, XK_a});
    return watch.watch(start, kSettle, kLimit, /*dimmed=*/true);
}

// The desktop to measure on, or nothing with the reason given to the benchmark.
std::unique_ptr<Desktop> desktop_for(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs DISPLAY (Xvfb with openbox) and a session bus");
        return nullptr;
    }
    auto desktop = std::make_unique<Desktop>();
    if (!desktop->error.empty()) {
        state.SkipWithError(desktop->error.c_str());
        return nullptr;
    }
    return desktop;
}

// press: 0 for the first press in a run, 1 for a later one.
void BM_ScreenshotHotkeyToFinalOverlay(benchmark::State& state) {
    auto desktop_owner = desktop_for(state);
    if (!desktop_owner) return;
    Desktop& desktop = *desktop_owner;
    const bool later = state.range(0) == 1;
    int one_change = 0;
    for (auto _ : state) {
        nimbrel::bench::PrivateProgram program({.tree_name = "overlay-open", .quiet = true});
        if (!program.started()) {
            state.SkipWithError(program.error().c_str());
            return;
        }
        if (!nimbrel::bench::wait_until([&] { return program.loaded_state().has_value(); }, std::chrono::seconds(60))) {
            state.SkipWithError("the pages did not load (is this a test build?)");
            return;
        }
        // The hotkeys are grabbed once the pages have loaded.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        if (later) {
            press_and_watch(desktop);
            desktop.escape();
        }
        auto report = press_and_watch(desktop);
        desktop.escape();
        if (report.first_dimmed_ms < 0) {
            state.SkipWithError(("the overlay never showed the dimmed picture: " + report.summary()).c_str());
            return;
        }
        if (report.one_change_to_dimmed()) {
            ++one_change;
        } else {
            std::fprintf(stderr, "not in one change: %s\n", report.summary().c_str());
        }
        state.SetIterationTime(report.first_dimmed_ms / 1000.0);
    }
    state.counters["one_change"] = benchmark::Counter(one_change, benchmark::Counter::kAvgIterations);
}

// The peer tool: `flameshot gui` started as a user's key binding would start it (without its
// tray daemon every start is a first one).
void BM_FlameshotGuiToFinalOverlay(benchmark::State& state) {
    if (std::system("command -v flameshot >/dev/null 2>&1") != 0) {
        state.SkipWithError("flameshot is not installed (apt-get install flameshot to measure it)");
        return;
    }
    auto desktop_owner = desktop_for(state);
    if (!desktop_owner) return;
    Desktop& desktop = *desktop_owner;
    int one_change = 0;
    for (auto _ : state) {
        FrameWatch watch = desktop.watch();
        const auto start = Clock::now();
        pid_t pid = 0;
        char name[] = "flameshot";
        char gui[] = "gui";
        char* argv[] = {name, gui, nullptr};
        if (posix_spawnp(&pid, name, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("flameshot could not be started");
            return;
        }
        auto report = watch.watch(start, kSettle, kLimit);
        desktop.escape();
        // It ends by itself on Escape; a stuck one is ended here.
        if (!nimbrel::bench::wait_until([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(5))) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!report.settled) {
            state.SkipWithError(("flameshot's overlay never settled: " + report.summary()).c_str());
            return;
        }
        // One change: the first picture other than the desktop was already the final one.
        one_change += report.first_change_ms == report.stable_ms ? 1 : 0;
        state.SetIterationTime(report.stable_ms / 1000.0);
    }
    state.counters["one_change"] = benchmark::Counter(one_change, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_ScreenshotHotkeyToFinalOverlay)
    ->ArgName("later")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlameshotGuiToFinalOverlay)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
