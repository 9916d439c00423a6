#pragma once
// The program's capture path under a real X server (DISPLAY must be set), running on its own
// thread as "clipboard-mon" would, with a log sink that counts the reader's verdicts.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "settings/settings.hpp"
#include "clipboard/clip_database.hpp"
#include "clipboard/clipboard_monitor.hpp"
#include "framework/log.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/linux_clock.hpp"
#include "platform/linux/linux_environment.hpp"
#include "platform/linux/x11_clipboard_reader.hpp"
#include "platform/linux/x11_clipboard_writer.hpp"
#include "platform/linux/x11_desktop_windows.hpp"

namespace nimbrel::bench {

// Counts the log lines that tell what became of each change.
class VerdictLog final : public framework::log::Logger {
public:
    static VerdictLog& instance() {
        static std::shared_ptr<VerdictLog> sink = [] {
            auto s = std::make_shared<VerdictLog>();
            framework::log::install(s);
            return s;
        }();
        return *sink;
    }
    bool enabled(framework::log::Level level, std::string_view) const override { return level <= framework::log::Level::Info; }
    void write(const framework::log::Record& r) override {
        if (r.message.find("[clipboard] captured ") != std::string_view::npos) ++captured;
        if (r.message.find("dedup hit") != std::string_view::npos) ++dedup;
        if (r.message.find("clipboard is empty") != std::string_view::npos) ++empty;
        if (r.level <= framework::log::Level::Warn && std::getenv("NIMBREL_BENCH_LOG") != nullptr) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(r.message.size()), r.message.data());
        }
    }
    void flush() override {}
    void reset() { captured = dedup = empty = 0; }
    std::atomic<int> captured{0}, dedup{0}, empty{0};
};

class CapturePipeline {
public:
    using Clock = std::chrono::steady_clock;

    CapturePipeline() {
        VerdictLog::instance();
        folder_ = std::filesystem::temp_directory_path() / ("nimbrel-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        platform::fake::FakePlatform fake;
        auto p = fake.platform();
        p.env = std::make_shared<platform::linux_backend::LinuxEnvironment>();
        p.clock = std::make_shared<platform::linux_backend::LinuxClock>();
        auto writer = std::make_shared<platform::linux_backend::X11ClipboardWriter>();
        p.clipboard_reader = std::make_shared<platform::linux_backend::X11ClipboardReader>(
            platform::kClipboardReadBudget, platform::linux_backend::own_clipboard_window(writer));
        p.clipboard_writer = writer;
        p.desktop_windows = std::make_shared<platform::linux_backend::X11DesktopWindows>();
        app_ = std::make_shared<framework::App>(p);
        auto clock = std::make_shared<platform::linux_backend::LinuxClock>();
        db_ = std::make_shared<clipboard::DbState>(clipboard::open_database(db_path(), clock), clock);
        auto settings = std::make_shared<settings::SettingsState>(settings::default_settings());
        settings->lock()->max_clips = 1'000'000;
        auto tracker = std::make_shared<diagnostics::Tracker>();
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
    CapturePipeline(const CapturePipeline&) = delete;
    CapturePipeline& operator=(const CapturePipeline&) = delete;

    std::filesystem::path db_path() const { return folder_ / "nimbrel.db"; }
    clipboard::DbState& db() { return *db_; }
    framework::App& app() { return *app_; }

    int events() {
        std::lock_guard g(mutex_);
        return events_;
    }
    // Waits until `count` clips were announced; false when the limit passed first.
    bool wait_for_events(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return events_ >= count; });
    }
    Clock::time_point last_event() {
        std::lock_guard g(mutex_);
        return last_event_;
    }
    void settle() { app_->workers().wait_idle(); }
    void clear_history() {
        settle();
        auto conn = db_->acquire();
        conn->exec("DELETE FROM clips");
    }

private:
    std::filesystem::path folder_;
    std::shared_ptr<framework::App> app_;
    std::shared_ptr<clipboard::DbState> db_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int events_ = 0;
    Clock::time_point last_event_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace nimbrel::bench
