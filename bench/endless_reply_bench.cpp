// A sync request answered with an endless body (512 MiB from the loopback service double, far
// more than any reply may be): how much the process's peak resident memory grows while the
// request runs, and how long the request takes to end. The peak is reset before each run
// (/proc/self/clear_refs), so the figure is the growth of this one request.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>

#include "net/http_client.hpp"
#include "support/service_double.hpp"
#include "sync/sync_manager.hpp"

namespace {

using namespace nimbrel;

std::uint64_t status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
    }
    throw std::runtime_error("no " + field);
}

void BM_EndlessSyncReply(benchmark::State& state) {
    testing::ServiceDouble service;
    service.program("POST", "/api/nimbrel/sync",
                    {{{"status", 200},
                      {"body", R"({"status":0,"new_sync_cursor":")"},
                      {"repeat", {{"piece", std::string(65536, 'c')}, {"times", 8192}}}}});
    double growth_mib = 0;
    std::string error;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";
        const auto before = status_kib("VmRSS");
        auto outcome = net::send(sync::api_request("POST", service.base(), "/api/nimbrel/sync", "sess", "{}"));
        growth_mib = static_cast<double>(status_kib("VmHWM") - before) / 1024.0;
        error = outcome.ok() ? "none" : outcome.error;
    }
    state.counters["peak_growth_MiB"] = growth_mib;
    state.SetLabel("error: " + error);
}
BENCHMARK(BM_EndlessSyncReply)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
