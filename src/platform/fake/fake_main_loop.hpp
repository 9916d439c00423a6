#pragma once
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.hpp"
#include "platform/main_loop.hpp"

namespace nimbrel::platform::fake {

// A main loop for tests. Posted work runs when the test drains the loop (or inside run());
// delayed work runs once the clock has passed its time and the loop is drained.
class FakeMainLoop final : public MainLoop {
public:
    explicit FakeMainLoop(std::shared_ptr<Clock> clock) : clock_(std::move(clock)), owner_(std::this_thread::get_id()) {}

    void post(std::function<void()> fn) override;
    void post_delayed(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void run() override;
    void quit() override;
    bool is_main_thread() const override { return std::this_thread::get_id() == owner_; }
    void on_terminate_request(std::function<void()> handler) override { terminate_ = std::move(handler); }
    // Simulates a termination signal.
    void raise_terminate() {
        post([this] {
            if (terminate_) terminate_();
        });
    }

    // Runs everything that is due now, including work posted while draining.
    std::size_t drain();
    std::size_t pending() const;
    // Delayed tasks not yet run, due or not.
    std::size_t timers() const;

private:
    std::shared_ptr<Clock> clock_;
    std::thread::id owner_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::multimap<std::int64_t, std::function<void()>> timers_;
    bool quit_ = false;
    std::function<void()> terminate_;
};

}  // namespace nimbrel::platform::fake
