// A sync request answered with an endless body (512 MiB from the loopback service double, far
// more than any reply may be): how much the process's peak resident memory grows while the
// request runs, and how long the request takes to end. The peak is reset before each run
// (/proc/self/clear_refs), so the figure is the growth of this one request.
#include <benchmark/benchmark.h>

#include <string>

#include "net/http_client.hpp"
#include "support/peak_memory.hpp"
#include "support/service_double.hpp"
#include "sync/sync_manager.hpp"

namespace {

using namespace nimbrel;

void BM_EndlessSyncReply(benchmark::State& state) {
    testing::ServiceDouble service;
    service.program("POST", "/api/nimbrel/sync",
                    {{{"status", 200},
                      {"body", R"({"status":0,"new_sync_cursor":")"},
                      {"repeat", {{"piece", std::string(65536, 'c')}, {"times", 8192}}}}});
    double growth_mib = 0;
    std::string error;
    for (auto _ : state) {
        net::Outcome outcome;
        const auto growth = testing::peak_memory_growth(
            [&] { outcome = net::send(sync::api_request("POST", service.base(), "/api/nimbrel/sync", "sess", "{}")); });
        growth_mib = static_cast<double>(growth) / static_cast<double>(testing::kMiB);
        error = outcome.ok() ? "none" : outcome.error;
    }
    state.counters["peak_growth_MiB"] = growth_mib;
    state.SetLabel("error: " + error);
}
BENCHMARK(BM_EndlessSyncReply)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
