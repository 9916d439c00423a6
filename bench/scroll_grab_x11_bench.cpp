// One scroll-capture grab under a real X server (DISPLAY must be set): a region of the root
// window copied as the capture task copies it every 250 ms, alpha forced opaque, ready to stitch.
#include <benchmark/benchmark.h>

#include "capture/scroll_capture.hpp"
#include "platform/linux/x11_screens.hpp"

namespace {

using namespace nimbrel;

void BM_GrabRegion(benchmark::State& state) {
    platform::linux_backend::X11Screens screens;
    auto screen = screens.virtual_screen();
    capture::ScrollCaptureRegion region{0, 0, static_cast<std::uint32_t>(state.range(0)),
                                  static_cast<std::uint32_t>(state.range(1))};
    if (!screen || screen->width < state.range(0) || screen->height < state.range(1)) {
        state.SkipWithError("the X screen is smaller than the region");
        return;
    }
    for (auto _ : state) {
        auto frame = capture::grab_screen_region(screens, region);
        if (!frame) {
            state.SkipWithError(frame.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(frame->data.data());
    }
}
BENCHMARK(BM_GrabRegion)->Args({1920, 1080})->Args({800, 600})->Unit(benchmark::kMillisecond);

}  // namespace
