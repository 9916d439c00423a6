// One arrow key to the selection repainted, with 500 clips in the history, and a held arrow key:
// how long the selection keeps moving after the key goes up.
//
// Runs the test build of the program (build/nimbrel, or $NIMBREL_BIN) in a private home, fills
// its history through the page's own import, shows the panel with the hotkey and presses keys with
// XTest. A move is timed by the page's mark "nimbrel:selection-painted", set in a task queued from
// the animation frame that painted it, against the time the key was sent.
// Needs the test build, a display with a window manager and a session bus, as the GUI tests do:
//   build/bench/panel_keys_x11_bench
#include <X11/Xlib.h>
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
    std::vector<double> page_samples;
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
        double pressed = epoch_ms();
        keys.press({XK_Right});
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
      document.addEventListener('keydown', (e) => { if (e.key === 'ArrowRight') window.__moves.push({ key: Date.now(), repeat: e.repeat }); }, true);
      return true;)JS");
    std::vector<double> stop_samples;
    std::vector<double> key_samples;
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
                             "const m = window.__moves; return [m.length, m.filter((x) => x.repeat).length, m.length ? m[m.length - 1].key : 0];");
        if (seen) {
            moves = (*seen)[0].get<double>();
            repeats = (*seen)[1].get<double>();
            // Key presses the page still received after the release: queued before it reached the page.
            if ((*seen)[2].get<double>() > 0) key_samples.push_back(std::max(0.0, (*seen)[2].get<double>() - released));
        }
        stop_samples.push_back(std::max(0.0, last - released));
        state.SetIterationTime(std::max(0.0, last - released) / 1000.0);
    }
    state.counters["stops_after_release_median_ms"] = percentile(stop_samples, 0.5);
    state.counters["stops_after_release_max_ms"] = percentile(stop_samples, 1.0);
    state.counters["last_key_after_release_median_ms"] = percentile(key_samples, 0.5);
    state.counters["key_events"] = moves;
    state.counters["repeats"] = repeats;
}
BENCHMARK(BM_HeldArrowKeyStops)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
