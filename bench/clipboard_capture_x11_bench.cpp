// Copy -> stored, under a real X server (DISPLAY must be set): the time from the moment a helper of
// ours takes the clipboard's ownership to the "clipboard-changed" event of the stored clip.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "settings/settings.hpp"
#include "base/png_codec.hpp"
#include "clipboard/clip_database.hpp"
#include "clipboard/clipboard_monitor.hpp"
#include "config/service_base.hpp"
#include "diagnostics/tracker.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/linux_clock.hpp"
#include "platform/linux/linux_environment.hpp"
#include "platform/linux/x11_clipboard_owner.hpp"
#include "platform/linux/x11_clipboard_reader.hpp"
#include "platform/linux/x11_desktop_windows.hpp"

namespace {

using namespace nimbrel;
using namespace nimbrel::platform::linux_backend;
using Clock = std::chrono::steady_clock;

// The program's capture path, running on its own thread as "clipboard-mon" would.
class CapturePipeline {
public:
    CapturePipeline() {
        folder_ = std::filesystem::temp_directory_path() / ("nimbrel-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        platform::fake::FakePlatform fake;
        auto p = fake.platform();
        p.env = std::make_shared<LinuxEnvironment>();
        p.clock = std::make_shared<LinuxClock>();
        p.clipboard_reader = std::make_shared<X11ClipboardReader>();
        p.desktop_windows = std::make_shared<X11DesktopWindows>();
        app_ = std::make_shared<framework::App>(p);
        auto clock = std::make_shared<LinuxClock>();
        db_ = std::make_shared<clipboard::DbState>(clipboard::open_database(folder_ / "nimbrel.db", clock), clock);
        auto settings = std::make_shared<settings::SettingsState>(settings::default_settings());
        // NIMBREL_BENCH_TRACKER set: a running usage tracker uploading to NIMBREL_SERVICE_BASE (a
        // loopback service double); otherwise an empty slot that drops the events.
        auto tracker = std::getenv("NIMBREL_BENCH_TRACKER")
                           ? diagnostics::start_tracker(config::service_base_from(p.env->get(config::kServiceBaseVariable)),
                                                        std::nullopt)
                           : std::make_shared<diagnostics::Tracker>();
        app_->events().listen("clipboard-changed", [this](const nlohmann::json&) {
            std::lock_guard g(mutex_);
            ++events_;
            last_event_ = Clock::now();
            cv_.notify_all();
        });
        thread_ = std::thread([this, settings, tracker] {
            clipboard::ClipboardMonitor monitor(clipboard::CaptureContext{app_, settings, db_, tracker, {}});
            while (!stop_) {
                if (monitor.poll_once() == clipboard::ClipboardMonitor::Next::Wait) {
                    app_->platform().clipboard_reader->wait_for_change(std::chrono::milliseconds(500));
                }
            }
        });
    }
    ~CapturePipeline() {
        stop_ = true;
        thread_.join();
        app_->workers().wait_idle();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // Takes the clipboard with the targets; the seconds until the clip was announced, or a
    // negative value when nothing came within the limit.
    double copy(std::vector<OfferedTarget> targets) {
        std::unique_lock lock(mutex_);
        const int before = events_;
        lock.unlock();
        auto start = Clock::now();
        if (!owner_.publish(std::move(targets))) return -1;
        lock.lock();
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return events_ > before; })) return -1;
        return std::chrono::duration<double>(last_event_ - start).count();
    }
    void clear_history() {
        app_->workers().wait_idle();
        auto conn = db_->acquire();
        conn->exec("DELETE FROM clips");
    }

private:
    std::filesystem::path folder_;
    std::shared_ptr<framework::App> app_;
    std::shared_ptr<clipboard::DbState> db_;
    X11ClipboardOwner owner_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int events_ = 0;
    Clock::time_point last_event_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

CapturePipeline& pipeline() {
    static CapturePipeline p;
    return p;
}

OfferedTarget offer(const std::string& name, std::vector<std::uint8_t> data) {
    return OfferedTarget{name, name, std::make_shared<const std::vector<std::uint8_t>>(std::move(data))};
}

void BM_CopyTextToStored(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs an X display");
        return;
    }
    static int n = 0;
    for (auto _ : state) {
        std::string text = "copied text number " + std::to_string(++n);
        double seconds = pipeline().copy({offer("UTF8_STRING", {text.begin(), text.end()})});
        if (seconds < 0) {
            state.SkipWithError("the copy was not stored");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_CopyTextToStored)->UseManualTime()->Iterations(1)->Repetitions(50)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// A PNG of random pixels: about 50,000,000 bytes, which the re-encoding cannot shrink, and still
// below the 52,428,800-byte cap once re-encoded.
constexpr std::uint32_t kNoiseWidth = 3536;
constexpr std::uint32_t kNoiseHeight = 3535;

void BM_CopyLargePngToStored(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs an X display");
        return;
    }
    static std::vector<std::uint8_t> rgba = [] {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(kNoiseWidth) * kNoiseHeight * 4);
        std::mt19937_64 rng(11);
        for (std::size_t i = 0; i < px.size(); i += 8) {
            auto v = rng();
            std::memcpy(px.data() + i, &v, std::min<std::size_t>(8, px.size() - i));
        }
        return px;
    }();
    static int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rgba[0] = static_cast<std::uint8_t>(++n);  // a new picture each time, or it is a repeat
        auto png = *base::encode_rgba_png(kNoiseWidth, kNoiseHeight, rgba);
        state.counters["png_bytes"] = static_cast<double>(png.size());
        pipeline().clear_history();
        state.ResumeTiming();
        double seconds = pipeline().copy({offer("image/png", std::move(png))});
        if (seconds < 0) {
            state.SkipWithError("the picture was not stored");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["width"] = kNoiseWidth;
    state.counters["height"] = kNoiseHeight;
}
BENCHMARK(BM_CopyLargePngToStored)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
