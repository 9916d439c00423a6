#pragma once
#include <mutex>
#include <utility>
#include <vector>

#include "diagnostics/tracker.hpp"

namespace nimbrel::test {

// A usage tracker that keeps every event it is given, for tests that check what was reported.
// Events may come from a worker thread.
class RecordingTracker final : public diagnostics::UsageTracker {
public:
    bool enqueue(diagnostics::UsageEvent event) override {
        std::lock_guard g(mutex_);
        events_.push_back(std::move(event));
        return true;
    }
    std::vector<diagnostics::UsageEvent> all() const {
        std::lock_guard g(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<diagnostics::UsageEvent> events_;
};

}  // namespace nimbrel::test
