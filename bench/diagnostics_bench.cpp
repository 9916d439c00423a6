// The diagnostics archive: the time and size of a bundle with 5 MiB of logs, and the memory an
// upload of it takes (the process's peak resident set above its level before the upload; run the
// upload alone, --benchmark_filter=Upload, so that no earlier benchmark has grown the heap).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <thread>

#include "diagnostics/diagnostics_bundle.hpp"
#include "diagnostics/diagnostics_upload.hpp"
#include "support/service_double.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
using namespace nimbrel;

// Log lines like the program's own, 5 MiB spread over three daily files (the newest largest),
// and a few crash records.
void fill(const test::TempDir& dir) {
    std::mt19937 rng(7);
    const char* targets[] = {"nimbrel_lib::clipboard", "nimbrel_lib::panel", "nimbrel_lib::db", "nimbrel_lib::tracker"};
    const char* words[] = {"stored clip", "panel shown", "query took", "flush ok accepted=3 dropped=0", "hotkey pressed"};
    const std::uint64_t sizes[] = {3 * 1024 * 1024, 1536 * 1024, 500 * 1024};
    for (int day = 0; day < 3; ++day) {
        std::string text;
        while (text.size() < sizes[day]) {
            text += "2026-12-1" + std::to_string(7 - day) + "T" + std::to_string(10 + rng() % 10) + ":" +
                    std::to_string(10 + rng() % 50) + ":" + std::to_string(10 + rng() % 50) + "." +
                    std::to_string(rng() % 1000) + "Z INFO " + targets[rng() % 4] + ": " + words[rng() % 5] + " id=" +
                    std::to_string(rng() % 100000) + " bytes=" + std::to_string(rng() % 5000) + "\n";
        }
        dir.write("logs/nimbrel.log.2026-12-1" + std::to_string(7 - day), text);
    }
    for (int i = 0; i < 3; ++i) {
        dir.write("logs/crashes/crash-2026121" + std::to_string(i) + "-1.json",
                  R"({"kind":"panic","message":"index out of range","thread":"clipboard-mon","backtrace":")" +
                      std::string(4000, 'f') + "\"}");
    }
}

diagnostics::SystemFacts facts() { return {"2026-12-17T11:00:00+00:00", "0.19.74", "linux", "x86_64", "unix", "en-US"}; }

void BM_BundleWithFiveMiBOfLogs(benchmark::State& state) {
    test::TempDir dir;
    fill(dir);
    std::size_t size = 0;
    std::uint64_t logs = 0;
    for (auto _ : state) {
        auto bundle = diagnostics::build_diagnostics_bundle("it froze", dir / "logs", dir / "logs/crashes", std::nullopt,
                                                            facts());
        size = bundle.archive.size();
        logs = bundle.log_file_count;
        benchmark::DoNotOptimize(bundle.archive.data());
    }
    state.counters["archive_bytes"] = static_cast<double>(size);
    state.counters["log_files"] = static_cast<double>(logs);
}
BENCHMARK(BM_BundleWithFiveMiBOfLogs)->Unit(benchmark::kMillisecond);

std::int64_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size()));
    }
    return -1;
}

void BM_UploadPeakMemory(benchmark::State& state) {
    test::TempDir dir;
    fill(dir);
    testing::ServiceDouble service;
    double peak_above = 0;
    for (auto _ : state) {
        // Crash records go to sent/ after each upload; put them back so every round sends the same.
        state.PauseTiming();
        fs::create_directories(dir / "logs/crashes/sent");
        for (const auto& e : fs::directory_iterator(dir / "logs/crashes/sent")) {
            if (e.is_regular_file()) fs::rename(e.path(), dir / "logs/crashes" / e.path().filename());
        }
        { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the peak to the current level
        const auto before = status_kib("VmRSS:");
        state.ResumeTiming();
        diagnostics::UploadInput input;
        input.service_base = service.base();
        input.message = "it froze";
        input.log_folder = dir / "logs";
        input.facts = facts();
        input.host_name = "bench-host";
        auto reply = diagnostics::run_diagnostics_upload(
            input, [](const nlohmann::ordered_json&) {}, [](std::function<void()> job) { std::thread(std::move(job)).detach(); });
        benchmark::DoNotOptimize(reply);
        // The first round shows the real growth: later ones reuse the heap it left.
        peak_above = std::max(peak_above, static_cast<double>(status_kib("VmHWM:") - before) / 1024.0);
    }
    state.counters["peak_rss_above_start_mib"] = peak_above;
}
BENCHMARK(BM_UploadPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
