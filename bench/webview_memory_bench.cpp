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
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/proc_process_table.hpp"
#include "support/private_program.hpp"
#include "support/wait_until.hpp"

namespace {

using nimbrel::bench::PrivateProgram;
using nimbrel::bench::wait_until;
using nimbrel::platform::linux_backend::ProcProcessTable;

// The process's proportional set size; nothing for one that has ended (not yet reaped) and so
// has no memory to read.
std::optional<double> pss_mib(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024.0;
    }
    return std::nullopt;
}

struct TreeMemory {
    double total = 0;
    double ui = 0;
    double web = 0;
    double network = 0;
    int web_processes = 0;
};

TreeMemory measure(int root) {
    TreeMemory m;
    const auto pid = static_cast<std::uint32_t>(root);
    const auto rows = ProcProcessTable().snapshot().value_or(std::vector<nimbrel::platform::ProcessRow>{});
    std::map<std::uint32_t, std::string> image;
    for (const auto& row : rows) image[row.pid] = row.image;
    for (std::uint32_t p : nimbrel::platform::process_tree(rows, pid)) {
        auto pss = pss_mib(p);
        if (!pss && p != pid) continue;
        m.total += pss.value_or(0);
        // Matched on the first 15 characters: all of the name the kernel keeps when the
        // executable cannot be read.
        const std::string& name = image[p];
        if (p == pid) {
            m.ui += pss.value_or(0);
        } else if (name.rfind("WebKitWebProces", 0) == 0) {
            m.web += *pss;
            ++m.web_processes;
        } else if (name.rfind("WebKitNetworkPr", 0) == 0) {
            m.network += *pss;
        }
    }
    return m;
}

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
        m = measure(program.pid());
        // The program ends, and its tree goes, with this iteration.
    }
    state.counters["pss_total_MiB"] = m.total;
    state.counters["pss_program_MiB"] = m.ui;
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
