// Decoding a 4K device-independent bitmap from the clipboard to RGBA.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "clipboard/bitmap_decoder.hpp"

namespace {

std::vector<std::uint8_t> make_dib(std::int32_t width, std::int32_t height, std::uint16_t bpp) {
    const std::uint32_t stride = (bpp / 8u * static_cast<std::uint32_t>(width) + 3) / 4 * 4;
    std::vector<std::uint8_t> dib(40 + static_cast<std::size_t>(stride) * static_cast<std::uint32_t>(height));
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) dib[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, static_cast<std::uint32_t>(width));
    put32(8, static_cast<std::uint32_t>(height));  // bottom-up, as applications put it there
    dib[12] = 1;
    dib[14] = static_cast<std::uint8_t>(bpp);
    std::mt19937 rng(1);
    for (std::size_t i = 40; i < dib.size(); ++i) dib[i] = static_cast<std::uint8_t>(rng());
    return dib;
}

void BM_DecodeDib4K(benchmark::State& state) {
    const auto bpp = static_cast<std::uint16_t>(state.range(0));
    auto dib = make_dib(3840, 2160, bpp);
    for (auto _ : state) {
        auto image = nimbrel::clipboard::decode_dib(dib);
        benchmark::DoNotOptimize(image);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(dib.size()));
}
BENCHMARK(BM_DecodeDib4K)->Arg(32)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace
