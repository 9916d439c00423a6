// One arrow key to the selection repainted, with 500 clips in the history, and a held arrow key:
// how long the selection keeps moving after the key goes up.
//
// Runs the test build of the program (build/nimbrel, or $NIMBREL_BIN) in a private home, fills
// its history through the page's own import, shows the panel with the hotkey and presses keys with
// XTest. A move is timed by the page's mark "nimbrel:selection-painted", set in a task queued from
// the animation frame that painted it, against the time the key was sent; and from outside, by
// another X client reading the two cards' screen pixels until they change.
// Needs the test build, a display with a window manager and a session bus, as the GUI tests do:
//   build/bench/panel_keys_x11_bench
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/key_presser.hpp"
#include "support/private_program.hpp"
#include "support/wait_until.hpp"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using nimbrel::bench::PrivateProgram;
using nimbrel::bench::wait_until;

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

std::optional<Json> in_panel(const PrivateProgram& program, const std::string& body) {
    auto answer = program.control({{"op", "eval"}, {"label", "main"}, {"script", body}});
    if (!answer || !answer->value("ok", false)) return std::nullopt;
    return (*answer)["value"];
}

constexpr const char* kFillHistory = R"JS(
  const canvas = document.createElement('canvas');
  canvas.width = 640; canvas.height = 400;
  const g = canvas.getContext('2d');
  const items = [];
  const words = 'clip panel history paste review budget deploy const return meeting notes and of to'.split(' ');
  const text = (n, seed) => { let s = ''; let i = seed; while (s.length < n) { s += words[i++ % words.length] + (i % 11 ? ' ' : '\n'); } return s; };
  for (let i = 0; i < 500; i++) {
    const t = new Date(Date.now() - (500 - i) * 60000).toISOString().replace('Z', '+00:00');
    const item = { id: i + 1, created_at: t, last_used_at: t, use_count: 1 + (i % 3), is_pinned: false, source_app: 'firefox' };
    if (i % 10 === 0) {
      g.fillStyle = `hsl(${(i * 37) % 360}, 70%, 55%)`; g.fillRect(0, 0, 640, 400);
      g.fillStyle = '#fff'; g.fillRect(40 + (i % 200), 60, 300, 200);
      item.content_type = 'image';
      item.image_data_b64 = canvas.toDataURL('image/png').split(',')[1];
    } else if (i % 7 === 0) {
      item.content_type = 'text'; item.text_content = 'https://example.com/docs/' + i;
    } else {
      item.content_type = 'text'; item.text_content = text(40 + (i * 31) % 400, i) + i;
    }
    items.push(item);
  }
  return await window.__NIMBREL__.core.invoke('import_history', { json: JSON.stringify(items) });
)JS";

// The selected card's position, when a card follows it.
constexpr const char* kSelection = R"JS(
  const cards = [...document.querySelectorAll('.card')];
  const i = cards.findIndex((c) => c.classList.contains('card--selected'));
  if (i < 0 || i + 1 >= cards.length) return null;
  const a = cards[i].getBoundingClientRect();
  const b = cards[i + 1].getBoundingClientRect();
  return { index: i, x: Math.floor(a.left) - 2, y: Math.floor(a.top) - 2, right: Math.ceil(b.right) + 2, bottom: Math.ceil(b.bottom) + 2,
           width: window.innerWidth };
)JS";

constexpr const char* kPaintedMark = R"JS(
  // On the wall clock the benchmark reads: the page's monotonic clock drifts from it.
  const e = performance.getEntriesByName('nimbrel:selection-painted');
  return e.length ? Date.now() - performance.now() + e[e.length - 1].startTime : 0;
)JS";

// The pixels of a screen region, read from the root window by another X client: what is on the
// screen, whatever the page says.
std::vector<unsigned long> screen_pixels(Display* d, int x, int y, int w, int h) {
    std::vector<unsigned long> out;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    out.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) out.push_back(XGetPixel(image, i, j));
    XDestroyImage(image);
    return out;
}

// Where the focused window's top left corner is on the screen.
std::optional<std::pair<int, int>> focused_origin(Display* d) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None || focus == PointerRoot) return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, focus, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return std::nullopt;
    return std::make_pair(x, y);
}

bool show_panel(PrivateProgram& program, nimbrel::bench::KeyPresser& keys) {
    keys.press({XK_Shift_L, XK_Control_L, XK_v});
    return wait_until(
        [&] {
            auto focus = in_panel(program, "return document.hasFocus() && !!document.querySelector('.card');");
            return focus && focus->get<bool>();
        },
        10s, 20ms);
}

void BM_ArrowKeyToSelectionPainted(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs DISPLAY (Xvfb), a window manager and a session bus");
        return;
    }
    nimbrel::bench::KeyPresser keys;
    PrivateProgram program(
        {.tree_name = "keys", .settings = R"({"hotkey":"Shift+CmdOrCtrl+V","max_clips":5000,"tray_only":true})", .quiet = true});
    if (!program.started()) {
        state.SkipWithError(program.error().c_str());
        return;
    }
    bool ready = wait_until([&] { return program.loaded_state().has_value(); }, 30s, 20ms);
    auto added = ready ? in_panel(program, kFillHistory) : std::nullopt;
    if (!ready || !keys.ok() || !added || added->get<int>() != 500) {
        state.SkipWithError("the program, its history or the X connections did not come up");
        return;
    }
    std::this_thread::sleep_for(700ms);
    if (!show_panel(program, keys)) {
        state.SkipWithError("the panel did not show");
        return;
    }
    Display* d = XOpenDisplay(nullptr);
    auto origin = d != nullptr ? focused_origin(d) : std::nullopt;
    std::vector<double> page_samples;
    std::vector<double> screen_samples;
    int step = 0;
    for (auto _ : state) {
        // Four moves to the right from the first card, then back home (not timed).
        if (step++ % 4 == 0) {
            keys.press({XK_Home});
            std::this_thread::sleep_for(600ms);
        }
        auto sel = in_panel(program, kSelection);
        if (!sel || sel->is_null()) {
            state.SkipWithError("no selected card with a card after it");
            break;
        }
        // The screen region of the selected card and the next one, as it is before the key.
        int rx = 0;
        int ry = 0;
        int rw = 0;
        int rh = 0;
        std::vector<unsigned long> before;
        if (origin) {
            rx = origin->first + std::max(0, (*sel)["x"].get<int>());
            ry = origin->second + std::max(0, (*sel)["y"].get<int>());
            rw = std::min((*sel)["right"].get<int>(), (*sel)["width"].get<int>()) - std::max(0, (*sel)["x"].get<int>());
            rh = (*sel)["bottom"].get<int>() - std::max(0, (*sel)["y"].get<int>());
            if (rw > 0 && rh > 0) before = screen_pixels(d, rx, ry, rw, rh);
        }
        double pressed = epoch_ms();
        keys.press({XK_Right});
        // From outside: the first time the region's pixels change.
        double seen = 0;
        if (!before.empty()) {
            while (epoch_ms() - pressed < 2000) {
                if (screen_pixels(d, rx, ry, rw, rh) != before) {
                    seen = epoch_ms();
                    break;
                }
                std::this_thread::sleep_for(1ms);
            }
        }
        if (seen > 0) screen_samples.push_back(seen - pressed);
        double marked = 0;
        wait_until(
            [&] {
                auto m = in_panel(program, kPaintedMark);
                if (!m || m->get<double>() < pressed) return false;
                marked = m->get<double>();
                return true;
            },
            2s, 5ms);
        auto after = in_panel(program, kSelection);
        if (marked == 0 || !after || after->is_null() || (*after)["index"] != (*sel)["index"].get<int>() + 1) {
            state.SkipWithError("the move did not reach the screen");
            break;
        }
        page_samples.push_back(marked - pressed);
        state.SetIterationTime((marked - pressed) / 1000.0);
        std::this_thread::sleep_for(250ms);
    }
    state.counters["page_median_ms"] = percentile(page_samples, 0.5);
    state.counters["page_p90_ms"] = percentile(page_samples, 0.9);
    // Read from the screen by another X client (0 when the screen never showed a change).
    state.counters["screen_median_ms"] = percentile(screen_samples, 0.5);
    state.counters["screen_p90_ms"] = percentile(screen_samples, 0.9);
    state.counters["screen_seen"] = static_cast<double>(screen_samples.size());
    if (d != nullptr) XCloseDisplay(d);
}
BENCHMARK(BM_ArrowKeyToSelectionPainted)->UseManualTime()->Iterations(24)->Unit(benchmark::kMillisecond);

// A held Right key (the X server's auto-repeat): from the key going up to the last selection move
// on the screen, how many key presses the page received, and how long after the release the page
// received the last one (presses queued on their way to the page).
void BM_HeldArrowKeyStops(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs DISPLAY (Xvfb), a window manager and a session bus");
        return;
    }
    nimbrel::bench::KeyPresser keys;
    Display* d = XOpenDisplay(nullptr);
    PrivateProgram program(
        {.tree_name = "held", .settings = R"({"hotkey":"Shift+CmdOrCtrl+V","max_clips":5000,"tray_only":true})", .quiet = true});
    bool ready = program.started() && wait_until([&] { return program.loaded_state().has_value(); }, 30s, 20ms);
    auto added = ready ? in_panel(program, kFillHistory) : std::nullopt;
    if (!ready || !added || !keys.ok() || d == nullptr) {
        state.SkipWithError("the program or its history did not come up");
        return;
    }
    std::this_thread::sleep_for(700ms);
    if (!show_panel(program, keys)) {
        state.SkipWithError("the panel did not show");
        return;
    }
    in_panel(program, R"JS(
      window.__moves = [];
      document.addEventListener('keydown', (e) => { if (e.key === 'ArrowRight') window.__moves.push({ key: Date.now(), repeat: e.repeat, age: performance.now() - e.timeStamp }); }, true);
      return true;)JS");
    std::vector<double> stop_samples;
    std::vector<double> key_samples;
    std::vector<double> age_samples;
    double moves = 0;
    double repeats = 0;
    for (auto _ : state) {
        keys.press({XK_Home});
        std::this_thread::sleep_for(600ms);
        in_panel(program, "window.__moves = []; return true;");
        const KeyCode right = XKeysymToKeycode(d, XK_Right);
        XTestFakeKeyEvent(d, right, True, CurrentTime);
        XFlush(d);
        // The server repeats a held key itself; hold it for 1.5 s.
        std::this_thread::sleep_for(1500ms);
        XTestFakeKeyEvent(d, right, False, CurrentTime);
        XFlush(d);
        double released = epoch_ms();
        // The last move painted: neither the selection mark nor the key presses reaching the page
        // changed for 500 ms (a busy page may hold its frames back while presses still arrive).
        double last = 0;
        double last_key = 0;
        wait_until(
            [&] {
                auto m = in_panel(program, kPaintedMark);
                auto k = in_panel(program, "const m = window.__moves; return m.length ? m[m.length - 1].key : 0;");
                double mark = m ? m->get<double>() : 0;
                double key = k ? k->get<double>() : 0;
                if (mark != last || key != last_key) {
                    last = mark;
                    last_key = key;
                    return false;
                }
                return epoch_ms() - std::max({mark, key, released}) > 500;
            },
            10s, 10ms);
        auto seen = in_panel(program,
                             "const m = window.__moves; return [m.length, m.filter((x) => x.repeat).length, m.length ? m[m.length - 1].key : 0, "
                             "m.length ? m[m.length - 1].age : 0];");
        if (seen) {
            moves = (*seen)[0].get<double>();
            repeats = (*seen)[1].get<double>();
            // Key presses the page still received after the release: queued before it reached the page.
            if ((*seen)[2].get<double>() > 0) key_samples.push_back(std::max(0.0, (*seen)[2].get<double>() - released));
            // How old the last press was when the page got it, by the event's own time stamp.
            age_samples.push_back((*seen)[3].get<double>());
        }
        stop_samples.push_back(std::max(0.0, last - released));
        state.SetIterationTime(std::max(0.0, last - released) / 1000.0);
    }
    state.counters["stops_after_release_median_ms"] = percentile(stop_samples, 0.5);
    state.counters["stops_after_release_max_ms"] = percentile(stop_samples, 1.0);
    state.counters["last_key_after_release_median_ms"] = percentile(key_samples, 0.5);
    state.counters["last_key_age_median_ms"] = percentile(age_samples, 0.5);
    state.counters["key_events"] = moves;
    state.counters["repeats"] = repeats;
}
BENCHMARK(BM_HeldArrowKeyStops)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The same key in another clipboard manager, for comparison: CopyQ's item list with 500 items,
// one Down key, timed from outside only (the first change of its window's pixels). Skipped when
// CopyQ is not installed. Runs its own CopyQ session with settings in a private folder.
std::string run_out(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
}

void BM_CopyQArrowKeyOnScreen(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr || std::system("command -v copyq >/dev/null 2>&1") != 0) {
        state.SkipWithError("needs DISPLAY and CopyQ");
        return;
    }
    char folder[] = "/tmp/copyq-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no private folder");
        return;
    }
    const std::string env = std::string("COPYQ_SETTINGS_PATH=") + folder + " ";
    const std::string copyq = env + "copyq --session=nimbrelbench ";
    std::system((env + "copyq --session=nimbrelbench >/dev/null 2>&1 &").c_str());
    bool up = wait_until([&] { return run_out(copyq + "eval 1 2>/dev/null").find('1') != std::string::npos; }, 20s, 100ms);
    // Texts like the program's benchmark: various lengths, one a line or several.
    run_out(copyq +
            "eval 'for (var i = 0; i < 500; i++) { var s = \"clip panel history paste review \" + i; "
            "if (i % 3 == 0) s += String.fromCharCode(10) + \"second line\"; add(s); }'");
    run_out(copyq + "show");
    std::this_thread::sleep_for(1s);
    std::string id = run_out("xdotool search --onlyvisible --class copyq | tail -1");
    Display* d = XOpenDisplay(nullptr);
    nimbrel::bench::KeyPresser keys;
    if (!up || id.empty() || d == nullptr) {
        state.SkipWithError("CopyQ or its window did not come up");
        run_out(copyq + "exit");
        return;
    }
    id.erase(id.find_last_not_of("\n") + 1);
    run_out("xdotool windowactivate --sync " + id + " 2>/dev/null; xdotool windowfocus --sync " + id);
    std::this_thread::sleep_for(500ms);
    Window w = std::stoul(id);
    XWindowAttributes attrs{};
    XGetWindowAttributes(d, w, &attrs);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    std::vector<double> samples;
    int step = 0;
    for (auto _ : state) {
        if (step++ % 4 == 0) {
            keys.press({XK_Home});
            std::this_thread::sleep_for(600ms);
        }
        auto before = screen_pixels(d, x, y, attrs.width, attrs.height);
        double pressed = epoch_ms();
        keys.press({XK_Down});
        double seen = 0;
        while (epoch_ms() - pressed < 2000) {
            if (screen_pixels(d, x, y, attrs.width, attrs.height) != before) {
                seen = epoch_ms();
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        if (seen == 0) {
            state.SkipWithError("CopyQ's window did not change");
            break;
        }
        samples.push_back(seen - pressed);
        state.SetIterationTime((seen - pressed) / 1000.0);
        std::this_thread::sleep_for(250ms);
    }
    state.counters["screen_median_ms"] = percentile(samples, 0.5);
    state.counters["screen_p90_ms"] = percentile(samples, 0.9);
    XCloseDisplay(d);
    run_out(copyq + "exit");
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CopyQArrowKeyOnScreen)->UseManualTime()->Iterations(24)->Unit(benchmark::kMillisecond);

}  // namespace
