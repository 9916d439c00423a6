// Memory of the whole program with its pages loaded: the proportional set size (PSS) of the
// process and every process below it (web and network processes), with the views sharing one
// web process and with a web process each.
//
// Runs the test build of the program (build/nimbrel, or $NIMBREL_BIN) in a private home and
// talks to it through its control socket, so it needs the test build and a display with a
// session bus, as the GUI tests do:
//   build/bench/webview_memory_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/private_program.hpp"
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

}  // namespace
