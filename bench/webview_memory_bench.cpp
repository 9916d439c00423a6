// Memory of the whole program with its pages loaded: the proportional set size (PSS) of the
// process and every process below it (web and network processes), with the views sharing one
// web process and with a web process each.
//
// Runs the test build of the program (build/nimbrel, or $NIMBREL_BIN) in a private home and
// talks to it through its control socket, so it needs the test build and a display with a
// session bus, as the GUI tests do:
//   build/bench/webview_memory_bench --benchmark_counters_tabular=true
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/key_presser.hpp"
#include "support/private_program.hpp"
#include "support/tray_host.hpp"
#include "support/tree_memory.hpp"
#include "support/wait_until.hpp"

namespace {

using nimbrel::bench::PrivateProgram;
using nimbrel::bench::TreeMemory;
using nimbrel::bench::wait_until;

// Starts the program with its pages loaded (the eight declared windows, and with all_windows the
// seven run-time windows as well), lets it settle and measures its process tree.
void BM_ProgramTreePss(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs DISPLAY (Xvfb) and a session bus");
        return;
    }
    const bool separate = state.range(0) == 1;
    const bool all_windows = state.range(1) == 1;
    TreeMemory m;
    for (auto _ : state) {
        PrivateProgram program({.tree_name = "memory",
                                .environment = {std::string("NIMBREL_TEST_WEBVIEW_PROCESSES=") +
                                                (separate ? "separate" : "shared")}});
        if (!program.started()) {
            state.SkipWithError(program.error().c_str());
            return;
        }
        auto loaded = [&](std::size_t expected) {
            auto s = program.loaded_state();
            return s && (*s)["windows"].size() == expected;
        };
        bool ok = wait_until([&] { return loaded(8); }, std::chrono::seconds(30));
        if (ok && all_windows) {
            for (const char* label :
                 {"settings", "user-guide", "preview", "screenshot-editor", "video-preview", "keystroke-overlay",
                  "translate-popup"}) {
                program.control({{"op", "build"}, {"label", label}});
            }
            ok = wait_until([&] { return loaded(15); }, std::chrono::seconds(30));
        }
        if (!ok) {
            program.kill();
            state.SkipWithError("the pages did not load (is this a test build?)");
            return;
        }
        // Let start-up garbage collection and caches settle before measuring.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        m = nimbrel::bench::measure_tree(program.pid());
        // Each process on its own, to standard error (the table stays on standard output); web
        // processes in the order of their ids, which is the order the views made them.
        std::fprintf(stderr, "separate=%d all_windows=%d:", separate ? 1 : 0, all_windows ? 1 : 0);
        for (const auto& [pid, row] : m.processes) std::fprintf(stderr, " %s[%d]=%.1f", row.first.c_str(), pid, row.second);
        std::fprintf(stderr, "\n");
        // The program ends, and its tree goes, with this iteration.
    }
    state.counters["pss_total_MiB"] = m.total;
    state.counters["pss_program_MiB"] = m.program;
    state.counters["pss_web_MiB"] = m.web;
    state.counters["pss_network_MiB"] = m.network;
    state.counters["web_processes"] = m.web_processes;
}

// Arguments: {separate web processes, all fifteen windows}.
BENCHMARK(BM_ProgramTreePss)
    ->ArgNames({"separate", "all_windows"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The memory the program keeps while it waits in the tray, as a user has it: Background Mode, a
// tray host running (trayer), measured 10 s after the start; then again 10 s after the panel, the
// settings window, the preview of a picture clip and the screenshot overlay were used and closed.
// CopyQ in the same run, 10 s after its start, when it is installed. Counters in MiB: PSS and
// private dirty memory of the whole process tree (program and web processes).
void BM_IdleTreeMemory(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs DISPLAY (Xvfb), a window manager and a session bus");
        return;
    }
    nimbrel::bench::TrayHost tray;
    nimbrel::bench::KeyPresser keys;
    if (!tray.ok() || !keys.ok()) {
        state.SkipWithError("trayer or the X connection did not come up");
        return;
    }
    TreeMemory idle, used, copyq;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        PrivateProgram program({.tree_name = "idle",
                                .settings = R"({"hotkey":"Shift+CmdOrCtrl+V","screenshot_hotkey":"Shift+CmdOrCtrl+A",)"
                                            R"("max_clips":500,"tray_only":true})",
                                .quiet = true});
        if (!program.started() || !wait_until([&] { return program.control({{"op", "state"}}).has_value(); },
                                              std::chrono::seconds(30))) {
            state.SkipWithError("the program did not come up (is this a test build?)");
            return;
        }
        std::this_thread::sleep_until(started + std::chrono::seconds(10));
        idle = nimbrel::bench::measure_tree(program.pid());

        auto in = [&](const char* label, const std::string& body) {
            auto answer = program.control({{"op", "eval"}, {"label", label}, {"script", body}});
            return answer && answer->value("ok", false) ? std::optional<nlohmann::json>((*answer)["value"]) : std::nullopt;
        };
        auto window_loaded = [&](const std::string& label) {
            auto s = program.control({{"op", "state"}});
            if (!s) return false;
            for (const auto& w : (*s)["windows"]) {
                if (w["label"] == label && w["loaded"].get<bool>()) return true;
            }
            return false;
        };
        // A few clips, one of them a picture, through the page's own import.
        auto clip = in("main", R"JS(
          const c = document.createElement('canvas'); c.width = 1200; c.height = 800;
          const g = c.getContext('2d'); g.fillStyle = '#3a6'; g.fillRect(0, 0, 1200, 800);
          g.fillStyle = '#fff'; g.font = '48px sans-serif'; g.fillText('A picture clip', 100, 200);
          const t = new Date().toISOString().replace('Z', '+00:00');
          const items = [{ id: 1, content_type: 'image', image_data_b64: c.toDataURL('image/png').split(',')[1],
                           created_at: t, last_used_at: t, use_count: 1, is_pinned: false, source_app: 'gimp' }];
          for (let i = 2; i < 40; i++) items.push({ id: i, content_type: 'text', text_content: 'clip ' + i + ' of the history',
                                                   created_at: t, last_used_at: t, use_count: 1, is_pinned: false, source_app: 'gedit' });
          await window.__NIMBREL__.core.invoke('import_history', { json: JSON.stringify(items) });
          const clips = await window.__NIMBREL__.core.invoke('get_clips', { limit: 100, offset: 0 });
          return clips.find((x) => x.content_type === 'image').id;)JS");
        // The panel, and the picture's preview from it.
        keys.press({XK_Shift_L, XK_Control_L, XK_v});
        bool panel = wait_until([&] { auto f = in("main", "return document.hasFocus();"); return f && f->get<bool>(); },
                                std::chrono::seconds(10), std::chrono::milliseconds(50));
        if (!clip || !panel) {
            state.SkipWithError("the history or the panel did not come up");
            return;
        }
        in("main", "await window.__NIMBREL__.core.invoke('open_preview_window', { id: " + std::to_string(clip->get<std::int64_t>()) +
                       " }); return true;");
        wait_until([&] { return window_loaded("preview"); }, std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        in("main", "await window.__NIMBREL__.core.invoke('close_preview_window'); return true;");
        keys.press({XK_Escape});
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The settings window.
        in("main", "await window.__NIMBREL__.core.invoke('open_settings_window'); return true;");
        wait_until([&] { return window_loaded("settings"); }, std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        in("settings", "await window.__NIMBREL__.core.invoke('close_settings_window'); return true;");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The screenshot overlay, ended with Escape.
        keys.press({XK_Shift_L, XK_Control_L, XK_a});
        std::this_thread::sleep_for(std::chrono::seconds(2));
        keys.press({XK_Escape});
        std::this_thread::sleep_for(std::chrono::seconds(10));
        used = nimbrel::bench::measure_tree(program.pid());

        // The peer, alone on the same desktop.
        program.kill();
        if (std::system("command -v copyq >/dev/null 2>&1") == 0) {
            char dir[] = "/tmp/nimbrel-copyq-XXXXXX";
            if (::mkdtemp(dir) != nullptr) {
                const std::string home = dir;
                const std::string command = "env HOME=" + home + " XDG_CONFIG_HOME=" + home + "/.config XDG_DATA_HOME=" + home +
                                            "/.local/share copyq >/dev/null 2>&1 & echo $!";
                FILE* p = popen(command.c_str(), "r");
                long pid = 0;
                if (p != nullptr) {
                    if (std::fscanf(p, "%ld", &pid) != 1) pid = 0;
                    pclose(p);
                }
                if (pid > 0) {
                    std::this_thread::sleep_for(std::chrono::seconds(10));
                    copyq = nimbrel::bench::measure_tree(static_cast<pid_t>(pid));
                    ::kill(static_cast<pid_t>(pid), SIGTERM);
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                }
                std::filesystem::remove_all(home);
            }
        }
    }
    state.counters["idle_pss_MiB"] = idle.total;
    state.counters["idle_private_dirty_MiB"] = idle.private_dirty;
    state.counters["idle_program_pss_MiB"] = idle.program;
    state.counters["idle_web_pss_MiB"] = idle.web;
    state.counters["used_pss_MiB"] = used.total;
    state.counters["used_private_dirty_MiB"] = used.private_dirty;
    state.counters["copyq_pss_MiB"] = copyq.total;
    state.counters["copyq_private_dirty_MiB"] = copyq.private_dirty;
    for (const auto& [label, m] : {std::pair{"idle", idle}, std::pair{"used", used}}) {
        std::fprintf(stderr, "%s:", label);
        for (const auto& [pid, row] : m.processes) std::fprintf(stderr, " %s[%d]=%.1f", row.first.c_str(), pid, row.second);
        std::fprintf(stderr, "\n");
    }
}
BENCHMARK(BM_IdleTreeMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
