#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/input_monitor.hpp"

namespace nimbrel::platform::fake {

// A monitor that tests drive: `press` hands an event to the sink while started.
class FakeInputMonitor final : public InputMonitor {
public:
    base::Result<void> start(std::function<void(const InputPill&)> sink) override {
        std::lock_guard g(mutex_);
        if (fail_) return base::failure(*fail_);
        sink_ = std::move(sink);
        ++starts_;
        return {};
    }
    void stop() override {
        std::lock_guard g(mutex_);
        sink_ = nullptr;
    }
    // False when nothing listens (the event is dropped, as a real desktop's would be).
    bool press(const InputPill& pill) {
        std::lock_guard g(mutex_);
        if (!sink_) return false;
        sink_(pill);
        return true;
    }
    bool running() {
        std::lock_guard g(mutex_);
        return static_cast<bool>(sink_);
    }
    int starts() {
        std::lock_guard g(mutex_);
        return starts_;
    }
    void fail_with(std::optional<std::string> error) {
        std::lock_guard g(mutex_);
        fail_ = std::move(error);
    }

private:
    std::mutex mutex_;
    std::function<void(const InputPill&)> sink_;
    std::optional<std::string> fail_;
    int starts_ = 0;
};

}  // namespace nimbrel::platform::fake
