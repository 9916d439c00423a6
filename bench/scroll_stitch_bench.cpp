// Scroll-capture stitching figures on a synthetic page (noise with text-like rows): the cost of
// one frame of a steady downward scroll at 1000x1000 and 1920x1080, one re-localisation against a
// canvas of 32,000 rows, and a whole 200-frame session from the first frame to the final PNG. The
// same step on a terminal-like page (lines that repeat their words, numbered, scrolled by whole
// lines) measures the content where most tiles repeat.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "capture/frame_stitching.hpp"
#include "support/numbered_lines.hpp"
#include "base/png_parallel.hpp"

namespace {

using namespace nimbrel::capture;

std::vector<std::uint8_t> page(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (std::size_t i = 0; i < px.size(); i += 4) {
        std::size_t row = i / 4 / w;
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        if (row % 5 == 0) {
            px[i] = px[i + 1] = px[i + 2] = (x & 7) < 3 ? 20 : 250;
        } else {
            px[i] = static_cast<std::uint8_t>(x);
            px[i + 1] = static_cast<std::uint8_t>(x >> 8);
            px[i + 2] = static_cast<std::uint8_t>(x >> 16);
        }
        px[i + 3] = 255;
    }
    return px;
}

CapturedFrame window(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t offset, std::uint32_t h) {
    auto first = px.begin() + static_cast<std::ptrdiff_t>(std::size_t{offset} * w * 4);
    return {std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(std::size_t{h} * w * 4)), w, h};
}

// One measured, appended frame per iteration: a step of a tenth of the frame height (of five
// whole lines on the text page). The first frame of each run of 40, which only starts the canvas,
// is not timed.
void stitch_steps(benchmark::State& state, bool text) {
    auto w = static_cast<std::uint32_t>(state.range(0));
    auto h = static_cast<std::uint32_t>(state.range(1));
    std::uint32_t step = text ? 5 * nimbrel::testing::kNumberedLinePitch : h / 10;
    constexpr std::uint32_t kFrames = 40;
    auto px = text ? nimbrel::testing::numbered_lines({w, h + step * kFrames, 56, w * 3 / 4, std::nullopt})
                   : page(w, h + step * kFrames);
    std::vector<CapturedFrame> frames;
    for (std::uint32_t i = 0; i < kFrames; ++i) frames.push_back(window(px, w, i * step, h));
    Stitcher s;
    process_frame(s, frames[0]);
    std::uint32_t next = 1;
    std::int64_t appended = 0;
    for (auto _ : state) {
        if (next == kFrames) {
            state.PauseTiming();
            s = Stitcher{};
            process_frame(s, frames[0]);
            next = 1;
            state.ResumeTiming();
        }
        auto out = process_frame(s, frames[next++]);
        appended += out.appended ? 1 : 0;
    }
    state.counters["appended"] = benchmark::Counter(static_cast<double>(appended), benchmark::Counter::kAvgIterations);
}
void BM_StitchFrame(benchmark::State& state) { stitch_steps(state, false); }
BENCHMARK(BM_StitchFrame)->Args({1000, 1000})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
void BM_StitchTextFrame(benchmark::State& state) { stitch_steps(state, true); }
BENCHMARK(BM_StitchTextFrame)->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// A frame from the middle of a 32,000-row canvas, located through the per-row hashes (the path
// taken after eight unmeasurable frames in a row).
void BM_RelocalizeOn32000Rows(benchmark::State& state) {
    constexpr std::uint32_t w = 1000, h = 1000, rows = kMaxCanvasRows;
    auto px = page(w, rows);
    Stitcher s;
    append_frame(s, {px, w, rows}, 0, ScrollDirection::Down, false);
    s.direction = ScrollDirection::Down;
    auto frame = window(px, w, rows / 2, h);
    for (auto _ : state) {
        auto out = relocalize_frame(s, frame, true);
        benchmark::DoNotOptimize(out);
        if (out.appended) state.SkipWithError("the frame should have been found inside the canvas");
    }
}
BENCHMARK(BM_RelocalizeOn32000Rows)->Unit(benchmark::kMillisecond);

// 200 frames of 1000x1000 scrolled 150 rows apart, then the final PNG of the ~30,850-row canvas.
void BM_Session200Frames(benchmark::State& state) {
    constexpr std::uint32_t w = 1000, h = 1000, step = 150, kFrames = 200;
    auto px = page(w, h + step * (kFrames - 1));
    std::size_t png_bytes = 0;
    double stitch_ms = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Stitcher s;
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            auto f = window(px, w, i * step, h);
            process_frame(s, f);
        }
        stitch_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        auto png = nimbrel::base::encode_rgba_png_parallel(s.canvas_width, s.canvas_height, *s.canvas, true);
        if (!png || s.canvas_height != h + step * (kFrames - 1)) state.SkipWithError("the session did not reassemble the page");
        png_bytes = png ? png->size() : 0;
    }
    state.counters["png_MB"] = static_cast<double>(png_bytes) / 1e6;
    // The stitching alone, without the final PNG.
    state.counters["stitch_ms"] = stitch_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Session200Frames)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
