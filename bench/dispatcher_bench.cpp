// Time to match a page command name against the static table.
#include <benchmark/benchmark.h>

#include <string>

#include "app/command_table.hpp"

namespace {

void BM_MatchKnownName(benchmark::State& state) {
    const auto& d = nimbrel::app::page_commands();
    std::string name = "record_frontend_log";
    for (auto _ : state) benchmark::DoNotOptimize(d.find(name));
}
BENCHMARK(BM_MatchKnownName);

void BM_MatchUnknownNameOfEqualLength(benchmark::State& state) {
    const auto& d = nimbrel::app::page_commands();
    std::string name = "record_frontend_loh";
    for (auto _ : state) benchmark::DoNotOptimize(d.find(name));
}
BENCHMARK(BM_MatchUnknownNameOfEqualLength);

}  // namespace
