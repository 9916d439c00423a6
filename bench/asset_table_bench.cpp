// What a page request of the application scheme costs: the keyed hash, the key comparison and the
// Brotli decompression of the file, done anew for every request.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "config/app_asset_response.hpp"
#include "config/embedded_asset_table.hpp"

namespace {

using nimbrel::config::embedded_asset_table;

std::string_view largest_key() {
    const auto listing = embedded_asset_table().listing();
    return std::max_element(listing.begin(), listing.end(),
                            [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); })
        ->first;
}

void BM_LookupLargestAsset(benchmark::State& state) {
    const auto& table = embedded_asset_table();
    const std::string key(largest_key());
    std::size_t expanded = 0;
    for (auto _ : state) {
        auto bytes = table.lookup(key);
        benchmark::DoNotOptimize(bytes);
        expanded = bytes->size();
    }
    state.SetLabel(key);
    const auto listing = table.listing();
    state.counters["stored_bytes"] = static_cast<double>(
        std::find_if(listing.begin(), listing.end(), [&](const auto& e) { return e.first == key; })->second.size());
    state.counters["expanded_bytes"] = static_cast<double>(expanded);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expanded));
}
BENCHMARK(BM_LookupLargestAsset)->Unit(benchmark::kMicrosecond);

void BM_LookupMissingKey(benchmark::State& state) {
    const auto& table = embedded_asset_table();
    for (auto _ : state) benchmark::DoNotOptimize(table.lookup("/vite.svg"));
}
BENCHMARK(BM_LookupMissingKey);

void BM_ServePanelPage(benchmark::State& state) {
    const auto& table = embedded_asset_table();
    for (auto _ : state) benchmark::DoNotOptimize(nimbrel::config::serve_app_asset(table, "/index.html"));
}
BENCHMARK(BM_ServePanelPage)->Unit(benchmark::kMicrosecond);

}  // namespace
