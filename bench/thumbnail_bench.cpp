// Making a card's picture: the triangle scaler alone on pictures of common and extreme shapes, and
// the whole road from the stored PNG (decode, scale, encode) for a screenshot of a full HD screen.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/png_codec.hpp"
#include "base/rgba_resample.hpp"
#include "clipboard/clip_thumbnail.hpp"

namespace {

nimbrel::base::RgbaImage noise(std::uint32_t w, std::uint32_t h) {
    std::mt19937 rng(1);
    nimbrel::base::RgbaImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (auto& b : image.pixels) b = static_cast<std::uint8_t>(rng());
    return image;
}

// Arguments: the source's width and height; the output is its thumbnail's size.
void BM_ScaleToThumbnail(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    const auto source = noise(w, h);
    const auto size = nimbrel::clipboard::thumbnail_size(w, h);
    for (auto _ : state) {
        auto out = nimbrel::base::resample_rgba_triangle(source, size.width, size.height);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * w * h);
}
BENCHMARK(BM_ScaleToThumbnail)
    ->Args({602, 128})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Args({16384, 64})
    ->Args({64, 16384})
    ->Args({8192, 8192})
    ->Unit(benchmark::kMillisecond);

void BM_ThumbnailFromStoredPng(benchmark::State& state) {
    const auto source = noise(1920, 1080);
    const auto png = *nimbrel::base::encode_rgba_png(source.width, source.height, source.pixels);
    for (auto _ : state) {
        auto thumb = nimbrel::clipboard::thumbnail_png(png);
        benchmark::DoNotOptimize(thumb);
    }
}
BENCHMARK(BM_ThumbnailFromStoredPng)->Unit(benchmark::kMillisecond);

}  // namespace
