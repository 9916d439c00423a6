// Cost of keeping the recent-log ring, including its copy for the crash handler, per log line;
// and of reading the tail the way the signal handler does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/logging/recent_log_buffer.hpp"

namespace {

void BM_PushLine(benchmark::State& state) {
    nimbrel::app::RecentLogBuffer ring(200);
    std::string line(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(ring.try_push(line));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PushLine)->Arg(100)->Arg(1000);

void BM_SignalSafeTailOfAFullRing(benchmark::State& state) {
    nimbrel::app::RecentLogBuffer ring(200);
    for (int i = 0; i < 300; ++i) ring.try_push(std::string(120, 'y'));
    std::vector<char> out(nimbrel::app::RecentLogBuffer::kMirrorBytes);
    for (auto _ : state) benchmark::DoNotOptimize(ring.signal_safe_tail(out.data(), out.size()));
}
BENCHMARK(BM_SignalSafeTailOfAFullRing);

}  // namespace
