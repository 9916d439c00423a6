// From the show/hide hotkey to the panel's cards on the screen, with 1,000 clips in the history, and
// with a clip naming 200,000 files besides them.
//
// Runs the test build of the program (build/nimbrel, or $NIMBREL_BIN) in a private home, fills
// its history through the page's own import, then presses the hotkey with XTest and reads the
// page's timing marks: "nimbrel:panel-shown" (the first frame after the show, with the cards of
// the last load) and "nimbrel:cards-painted" (the list loaded again with get_clips and painted).
// Needs the test build, a display with a window manager and a session bus, as the GUI tests do:
//   build/bench/panel_show_x11_bench
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/key_presser.hpp"
#include "support/service_double.hpp"
#include "support/private_program.hpp"
#include "support/wait_until.hpp"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using nimbrel::bench::PrivateProgram;
using nimbrel::bench::wait_until;

std::optional<Json> in_panel(const PrivateProgram& program, const std::string& body) {
    auto answer = program.control({{"op", "eval"}, {"label", "main"}, {"script", body}});
    if (!answer || !answer->value("ok", false)) return std::nullopt;
    return (*answer)["value"];
}

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A history of 1,000 clips made by the page itself: mostly short texts and links, a tenth
// pictures drawn on a canvas, some longer texts.
constexpr const char* kFillHistory = R"JS(
  const canvas = document.createElement('canvas');
  canvas.width = 640; canvas.height = 400;
  const g = canvas.getContext('2d');
  const items = [];
  const words = 'clip panel history paste review budget deploy const return meeting notes and of to'.split(' ');
  const text = (n, seed) => { let s = ''; let i = seed; while (s.length < n) { s += words[i++ % words.length] + (i % 11 ? ' ' : '\n'); } return s; };
  for (let i = 0; i < 1000; i++) {
    const t = new Date(Date.now() - (1000 - i) * 60000).toISOString().replace('Z', '+00:00');
    const item = { id: i + 1, created_at: t, last_used_at: t, use_count: 1, is_pinned: false, source_app: 'firefox' };
    if (i % 10 === 0) {
      g.fillStyle = `hsl(${(i * 37) % 360}, 70%, 55%)`; g.fillRect(0, 0, 640, 400);
      g.fillStyle = '#fff'; g.fillRect(40 + (i % 200), 60, 300, 200);
      item.content_type = 'image';
      item.image_data_b64 = canvas.toDataURL('image/png').split(',')[1];
    } else if (i % 7 === 0) {
      item.content_type = 'text'; item.text_content = 'https://example.com/docs/' + i;
    } else if (i % 13 === 0) {
      item.content_type = 'text'; item.text_content = text(3000, i) + i;
    } else {
      item.content_type = 'text'; item.text_content = text(40 + (i * 31) % 160, i) + i;
    }
    items.push(item);
  }
  if (window.__hugeFiles) {
    const t = new Date().toISOString().replace('Z', '+00:00');
    const paths = Array.from({ length: window.__hugeFiles }, (_, i) => `/data/set/file${i}.bin`).join('\n');
    items.push({ id: 1001, content_type: 'file_path', text_content: paths, created_at: t, last_used_at: t, use_count: 1, is_pinned: false, source_app: 'nautilus' });
  }
  return await window.__NIMBREL__.core.invoke('import_history', { json: JSON.stringify(items) });
)JS";

constexpr const char* kMarks = R"JS(
  const last = (name) => { const e = performance.getEntriesByName(name); return e.length ? performance.timeOrigin + e[e.length - 1].startTime : 0; };
  return [last('nimbrel:panel-shown'), last('nimbrel:cards-painted'), document.querySelectorAll('.card').length];
)JS";

void BM_HotkeyToCards(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs DISPLAY (Xvfb), a window manager and a session bus");
        return;
    }
    nimbrel::bench::KeyPresser keys;
    // With sync on, every showing starts a round against the loopback double.
    const bool with_sync = state.range(1) != 0;
    std::optional<nimbrel::testing::ServiceDouble> service;
    nimbrel::bench::ProgramOptions options{
        .tree_name = "show", .settings = R"({"hotkey":"Shift+CmdOrCtrl+V","max_clips":5000,"tray_only":true})"};
    if (with_sync) {
        service.emplace();
        service->add_session("bench-session", "acct-bench", "b@example.test", "Bench");
        options.data_files.push_back({"auth_session.json", R"({"session_id":"bench-session","pelta_id":"acct-bench",)"
                                                           R"("email":"b@example.test","user_name":"Bench","provider":"google"})"});
        options.environment.push_back("NIMBREL_SERVICE_BASE=" + service->base());
        options.environment.push_back("NIMBREL_API_BASE=" + service->base());
    }
    PrivateProgram program(options);
    if (!program.started()) {
        state.SkipWithError(program.error().c_str());
        return;
    }
    bool ready = wait_until([&] { return program.loaded_state().has_value(); }, 30s, 20ms);
    const auto huge = state.range(0);
    if (ready && huge > 0) in_panel(program, "window.__hugeFiles = " + std::to_string(huge) + "; return true;");
    auto added = ready ? in_panel(program, kFillHistory) : std::nullopt;
    if (!ready || !keys.ok() || !added || added->get<int>() != (huge > 0 ? 1001 : 1000)) {
        state.SkipWithError("the program, its history or the keyboard did not come up");
        return;
    }
    if (with_sync && !in_panel(program, "await window.__NIMBREL__.core.invoke('setup_sync_encryption', "
                                        "{ password: 'bench password' }); return true;")) {
        state.SkipWithError("sync could not be set up");
        return;
    }

    std::vector<double> shown_samples;
    std::vector<double> painted_samples;
    int cards = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(700ms);  // past the grace period of the last hide
        double pressed = epoch_ms();
        keys.press({XK_Shift_L, XK_Control_L, XK_v});
        Json marks;
        bool painted = wait_until(
            [&] {
                auto m = in_panel(program, kMarks);
                if (!m || (*m)[1].get<double>() < pressed) return false;
                marks = *m;
                return true;
            },
            10s, 20ms);
        if (!painted) {
            state.SkipWithError("the cards were not painted after the hotkey");
            break;
        }
        double shown = marks[0].get<double>() - pressed;
        double refreshed = marks[1].get<double>() - pressed;
        cards = marks[2].get<int>();
        shown_samples.push_back(shown);
        painted_samples.push_back(refreshed);
        state.SetIterationTime(refreshed / 1000.0);
        std::this_thread::sleep_for(500ms);
        keys.press({XK_Escape});
        std::this_thread::sleep_for(300ms);
    }
    // Frame scheduling after a map varies a lot; the median and the 90th percentile say more than
    // the mean.
    auto percentile = [](std::vector<double> v, double p) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
    };
    state.counters["shown_median_ms"] = percentile(shown_samples, 0.5);
    state.counters["cards_median_ms"] = percentile(painted_samples, 0.5);
    state.counters["cards_p90_ms"] = percentile(painted_samples, 0.9);
    state.counters["cards_in_dom"] = cards;
    if (with_sync) state.counters["sync_rounds"] = static_cast<double>(service->requests("/api/nimbrel/sync").size());
}
// Arguments: the number of files of one more clip, a file list, at the front of the history (0:
// none); whether sync is on (each showing then starts a round).
BENCHMARK(BM_HotkeyToCards)->Args({0, 0})->Args({200000, 0})->Args({0, 1})->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
