// The memory one large copy costs the program's capture path under a real X server (DISPLAY must
// be set). Another process owns the clipboard, so only the capture's memory is counted:
//   peak_mb      the highest resident size while the copy was read, decoded and stored
//   settled_mb   the resident size two seconds after the clip was stored
//   baseline_mb  the resident size before the copy
//   db_growth_mb how much the database file grew
// Run one case per process for a clean peak: --benchmark_filter=BM_FormatBudget or =BM_PngBomb.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <random>

#include "base/png_codec.hpp"
#include "platform/linux/x11_clipboard_owner.hpp"
#include "support/capture_pipeline.hpp"

namespace {

using namespace nimbrel;
using namespace nimbrel::platform::linux_backend;

double status_mb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
    }
    return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Another process owns the clipboard with the targets until the returned pid is ended.
pid_t foreign_owner(const std::function<std::vector<OfferedTarget>()>& make) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        X11ClipboardOwner owner;
        const bool ok = owner.publish(make()).has_value();
        char c = ok ? '1' : '0';
        (void)!write(ready[1], &c, 1);
        for (;;) pause();
    }
    close(ready[1]);
    char c = '0';
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    return c == '1' ? pid : -1;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void measure(benchmark::State& state, const std::function<std::vector<OfferedTarget>()>& make) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs an X display");
        return;
    }
    bench::CapturePipeline pipeline;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pipeline.settle();
        const auto db_before = std::filesystem::file_size(pipeline.db_path());
        const int events = pipeline.events();
        const double baseline = status_mb("VmRSS:");
        reset_peak();
        pid_t owner = foreign_owner(make);
        if (owner < 0) {
            state.SkipWithError("the owner could not take the clipboard");
            return;
        }
        const bool stored = pipeline.wait_for_events(events + 1, std::chrono::seconds(60));
        pipeline.settle();
        const double peak = status_mb("VmHWM:");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        pipeline.settle();
        state.counters["stored"] = stored ? 1 : 0;
        state.counters["baseline_mb"] = baseline;
        state.counters["peak_mb"] = peak;
        state.counters["settled_mb"] = status_mb("VmRSS:");
        state.counters["db_growth_mb"] =
            (static_cast<double>(std::filesystem::file_size(pipeline.db_path())) - static_cast<double>(db_before)) /
            1048576.0;
        end(owner);
    }
}

OfferedTarget offer(const std::string& name, std::vector<std::uint8_t> data) {
    return OfferedTarget{name, name, std::make_shared<const std::vector<std::uint8_t>>(std::move(data))};
}

// One text copy that comes with four extra 50 MB targets of data that does not compress.
void BM_FormatBudget(benchmark::State& state) {
    measure(state, [] {
        std::vector<OfferedTarget> targets{offer("UTF8_STRING", {'b', 'u', 'd', 'g', 'e', 't'})};
        std::mt19937_64 rng(17);
        for (int i = 0; i < 4; ++i) {
            std::vector<std::uint8_t> blob(50u << 20);
            for (std::size_t j = 0; j + 8 <= blob.size(); j += 8) {
                auto v = rng();
                std::memcpy(blob.data() + j, &v, 8);
            }
            targets.push_back(offer("application/x-blob-" + std::to_string(i), std::move(blob)));
        }
        return targets;
    });
}
BENCHMARK(BM_FormatBudget)->Iterations(1)->Unit(benchmark::kMillisecond);

// An 8000 x 8000 picture of one colour: a small PNG that decodes to 256 MB of pixels.
void BM_PngBomb(benchmark::State& state) {
    measure(state, [] {
        std::vector<std::uint8_t> rgba(8000ull * 8000 * 4, 0x80);
        auto png = base::encode_rgba_png(8000, 8000, rgba);
        return std::vector<OfferedTarget>{offer("image/png", png ? *png : std::vector<std::uint8_t>{})};
    });
}
BENCHMARK(BM_PngBomb)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
