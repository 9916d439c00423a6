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
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/private_program.hpp"
#include "support/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using nimbrel::bench::PrivateProgram;
using nimbrel::bench::wait_until;

// Direct children by parent id, from /proc.
std::map<int, std::vector<int>> children_by_parent() {
    std::map<int, std::vector<int>> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) != 2 || state == 'Z') continue;
        out[ppid].push_back(std::stoi(name));
    }
    return out;
}

std::string comm_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(in, comm);
    return comm;
}

double pss_mib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024.0;
    }
    return 0;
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
    auto children = children_by_parent();
    std::vector<int> pids{root};
    for (std::size_t i = 0; i < pids.size(); ++i) {
        for (int c : children[pids[i]]) pids.push_back(c);
    }
    for (int pid : pids) {
        double pss = pss_mib(pid);
        m.total += pss;
        std::string comm = comm_of(pid);
        if (pid == root) {
            m.ui += pss;
        } else if (comm.rfind("WebKitWebProces", 0) == 0) {
            m.web += pss;
            ++m.web_processes;
        } else if (comm.rfind("WebKitNetworkPr", 0) == 0) {
            m.network += pss;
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
