// Memory a capture window leaves behind: the proportional set size (PSS) of the program's
// process tree before a screenshot overlay, the screenshot editor or the clip preview of a
// picture opens, while it is open, and six seconds after it closed; beside it the test build's
// count of the picture buffers of the screen tools still alive (0 when nothing is left).
//
// Runs the test build of the program (build/nimbrel, or $NIMBREL_BIN) in a private home, in a
// desktop with a window manager and a session bus (and xclip for the preview's picture), as the
// GUI tests do:
//   scripts/desktop-session build-test/bench/capture_memory_x11_bench --benchmark_counters_tabular=true
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/key_presser.hpp"
#include "support/private_program.hpp"
#include "support/tree_memory.hpp"
#include "support/wait_until.hpp"

namespace {

using nimbrel::bench::PrivateProgram;
using nimbrel::bench::TreeMemory;
using nimbrel::bench::wait_until;
using namespace std::chrono_literals;

enum class Window { Overlay = 0, Editor = 1, Preview = 2 };

std::string eval(const PrivateProgram& program, const char* label, const std::string& script) {
    auto answer = program.control({{"op", "eval"}, {"label", label}, {"script", script}});
    if (!answer || !(*answer)["ok"].get<bool>()) return {};
    const auto& value = (*answer)["value"];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

long live_buffers(const PrivateProgram& program) {
    auto answer = program.control({{"op", "capture_buffers"}});
    return answer && (*answer)["ok"].get<bool>() ? (*answer)["live"].get<long>() : -1;
}

// The X window of the program's window `label` (0 when it has none).
unsigned long window_xid(const PrivateProgram& program, const char* label) {
    auto answer = program.control({{"op", "state"}});
    if (!answer || !(*answer)["ok"].get<bool>()) return 0;
    for (const auto& w : (*answer)["windows"]) {
        if (w.value("label", "") == label) return w.value("xid", 0UL);
    }
    return 0;
}

bool mapped(Display* d, unsigned long xid) {
    XWindowAttributes a{};
    return xid != 0 && XGetWindowAttributes(d, xid, &a) != 0 && a.map_state == IsViewable;
}

void drag(Display* d, int x1, int y1, int x2, int y2) {
    XTestFakeMotionEvent(d, -1, x1, y1, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    for (int k = 1; k <= 8; ++k) {
        XTestFakeMotionEvent(d, -1, x1 + (x2 - x1) * k / 8, y1 + (y2 - y1) * k / 8, CurrentTime);
        XFlush(d);
        std::this_thread::sleep_for(20ms);
    }
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
}

// Opens the window; false when it did not come up.
bool open_window(Window which, const PrivateProgram& program, Display* d) {
    const auto overlay_up = [&] { return eval(program, "screenshot-overlay", "return document.body.dataset.backdrop;") == "loaded"; };
    if (which == Window::Overlay || which == Window::Editor) {
        nimbrel::bench::press_keys(d, {XK_Control_L, XK_Shift_L, XK_a});
        if (!wait_until(overlay_up, 15s)) return false;
        if (which == Window::Overlay) return true;
        drag(d, 300, 200, 900, 600);
        if (!wait_until([&] { return eval(program, "screenshot-overlay", "return document.body.dataset.phase;") == "editing"; }, 5s)) {
            return false;
        }
        eval(program, "screenshot-overlay", "document.getElementById('open-editor').click(); return true;");
        return wait_until(
            [&] { return eval(program, "screenshot-editor", "return document.documentElement.dataset.editorReady;") == "true"; },
            15s);
    }
    // The preview of a picture clip: the picture copied with xclip, then opened from the panel.
    if (std::system("convert -size 1600x1000 gradient:'#3f99ff'-'#a855f7' /tmp/nimbrel-capture-memory.png && "
                    "(xclip -quiet -selection clipboard -t image/png -i /tmp/nimbrel-capture-memory.png &) ") != 0) {
        return false;
    }
    const auto latest_image = "const list = await window.__NIMBREL__.core.invoke('get_clips', { limit: 5 });"
                              "const c = (list.clips || list).find((x) => x.content_type === 'image'); return c ? String(c.id) : '';";
    std::string id;
    if (!wait_until([&] { return !(id = eval(program, "main", latest_image)).empty() && id != "\"\""; }, 15s)) return false;
    // The panel is a toggle: pressed only while it is hidden.
    if (!mapped(d, window_xid(program, "main"))) nimbrel::bench::press_keys(d, {XK_Control_L, XK_Shift_L, XK_v});
    std::this_thread::sleep_for(800ms);
    eval(program, "main", "await window.__NIMBREL__.core.invoke('open_preview_window', { id: " + id + " }); return true;");
    return wait_until([&] { return eval(program, "preview", "return document.documentElement.dataset.previewReady;") == "image"; },
                      15s);
}

void close_window(Window which, const PrivateProgram& program, Display* d) {
    if (which == Window::Overlay) {
        nimbrel::bench::press_keys(d, {XK_Escape});
    } else if (which == Window::Editor) {
        eval(program, "screenshot-editor", "window.__NIMBREL__.core.invoke('close_editor'); return true;");
    } else {
        eval(program, "preview", "window.__NIMBREL__.core.invoke('close_preview_window'); return true;");
        // Escape hides the panel once it has the focus back from the closed preview.
        const auto main = window_xid(program, "main");
        for (int tries = 0; tries < 5 && mapped(d, main); ++tries) {
            std::this_thread::sleep_for(500ms);
            nimbrel::bench::press_keys(d, {XK_Escape});
            (void)wait_until([&] { return !mapped(d, main); }, 1s);
        }
    }
}

void BM_TreeAfterCaptureWindowCloses(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs DISPLAY (Xvfb with openbox) and a session bus");
        return;
    }
    nimbrel::bench::KeyPresser keys;
    if (!keys.ok()) {
        state.SkipWithError("cannot open the display");
        return;
    }
    const auto which = static_cast<Window>(state.range(0));
    const bool again = state.range(1) == 1;
    TreeMemory before, open, after;
    long buffers = -1;
    for (auto _ : state) {
        PrivateProgram program({.tree_name = "capture-memory", .quiet = true});
        if (!program.started() || !wait_until([&] { return program.loaded_state().has_value(); }, 60s)) {
            state.SkipWithError("the program did not come up (is this a test build?)");
            return;
        }
        Display* d = XOpenDisplay(nullptr);
        XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 3, 3);
        XFlush(d);
        // Start-up garbage collection and caches settle first.
        std::this_thread::sleep_for(6s);
        // "again": the window has come and gone once before, so that what its first opening sets
        // up for good (the panel's card of the copied picture, the engine's first canvas) is not
        // counted as kept.
        if (again) {
            if (!open_window(which, program, d)) {
                XCloseDisplay(d);
                state.SkipWithError("the window did not open");
                return;
            }
            std::this_thread::sleep_for(1s);
            close_window(which, program, d);
            std::this_thread::sleep_for(6s);
        }
        before = nimbrel::bench::measure_tree(program.pid());
        if (!open_window(which, program, d)) {
            XCloseDisplay(d);
            state.SkipWithError("the window did not open");
            return;
        }
        std::this_thread::sleep_for(1s);
        open = nimbrel::bench::measure_tree(program.pid());
        close_window(which, program, d);
        std::this_thread::sleep_for(6s);
        after = nimbrel::bench::measure_tree(program.pid());
        buffers = live_buffers(program);
        XCloseDisplay(d);
        std::fprintf(stderr, "window=%d again=%d before: program %.1f web %.1f network %.1f; after: program %.1f web %.1f network %.1f\n",
                     static_cast<int>(which), again ? 1 : 0, before.program, before.web, before.network, after.program, after.web,
                     after.network);
    }
    state.counters["before_MiB"] = before.total;
    state.counters["open_MiB"] = open.total;
    state.counters["after_MiB"] = after.total;
    state.counters["kept_MiB"] = after.total - before.total;
    state.counters["kept_program_MiB"] = after.program - before.program;
    state.counters["kept_web_MiB"] = after.web - before.web;
    // Pages of the tree's own, unlike PSS unmoved by other programs sharing its libraries.
    state.counters["kept_private_MiB"] = after.private_dirty - before.private_dirty;
    state.counters["live_buffers"] = static_cast<double>(buffers);
}

// Arguments: window 0 the screenshot overlay, 1 the screenshot editor (through the overlay), 2
// the clip preview of a picture (copied, then opened from the panel); again 0 the first opening in
// a run, 1 the one after it.
BENCHMARK(BM_TreeAfterCaptureWindowCloses)
    ->ArgNames({"window", "again"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
