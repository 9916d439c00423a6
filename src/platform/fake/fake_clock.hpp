#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.hpp"

namespace nimbrel::platform::fake {

// A virtual clock: time moves only when a test advances it or code sleeps (a sleep advances
// the clock by its duration at once and is recorded).
class FakeClock final : public Clock {
public:
    explicit FakeClock(std::int64_t start_micros = 1'765'000'000'000'000) : micros_(start_micros) {}

    std::int64_t now_micros() const override { return micros_.load(); }
    std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::time_point(std::chrono::microseconds(micros_.load()));
    }
    void sleep_for(std::chrono::milliseconds duration) const override {
        {
            std::lock_guard g(mutex_);
            sleeps_.push_back(duration);
        }
        micros_ += duration.count() * 1000;
        std::function<void(std::chrono::milliseconds)> hook;
        {
            std::lock_guard g(mutex_);
            hook = sleep_hook_;
        }
        if (hook) hook(duration);
    }
    // Runs during every sleep, after the time moved: what happens while the sleeper waits.
    void on_sleep(std::function<void(std::chrono::milliseconds)> hook) {
        std::lock_guard g(mutex_);
        sleep_hook_ = std::move(hook);
    }

    void advance(std::chrono::milliseconds d) { micros_ += d.count() * 1000; }
    void set_millis(std::uint64_t ms) { micros_ = static_cast<std::int64_t>(ms) * 1000; }
    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard g(mutex_);
        return sleeps_;
    }

private:
    mutable std::atomic<std::int64_t> micros_;
    mutable std::mutex mutex_;
    mutable std::vector<std::chrono::milliseconds> sleeps_;
    std::function<void(std::chrono::milliseconds)> sleep_hook_;
};

}  // namespace nimbrel::platform::fake
