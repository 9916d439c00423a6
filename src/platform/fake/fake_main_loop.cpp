#include "platform/fake/fake_main_loop.hpp"

namespace nimbrel::platform::fake {

void FakeMainLoop::post(std::function<void()> fn) {
    {
        std::lock_guard g(mutex_);
        queue_.push_back(std::move(fn));
    }
    cv_.notify_all();
}

void FakeMainLoop::post_delayed(std::chrono::milliseconds delay, std::function<void()> fn) {
    std::lock_guard g(mutex_);
    timers_.emplace(clock_->now_micros() + delay.count() * 1000, std::move(fn));
}

std::size_t FakeMainLoop::drain() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard g(mutex_);
            if (!queue_.empty()) {
                next = std::move(queue_.front());
                queue_.pop_front();
            } else if (!timers_.empty() && timers_.begin()->first <= clock_->now_micros()) {
                next = std::move(timers_.begin()->second);
                timers_.erase(timers_.begin());
            } else {
                return ran;
            }
        }
        next();
        ++ran;
    }
}

std::size_t FakeMainLoop::pending() const {
    std::lock_guard g(mutex_);
    return queue_.size() + timers_.size();
}

std::size_t FakeMainLoop::timers() const {
    std::lock_guard g(mutex_);
    return timers_.size();
}

void FakeMainLoop::run() {
    owner_ = std::this_thread::get_id();
    for (;;) {
        drain();
        std::unique_lock lock(mutex_);
        if (quit_) {
            quit_ = false;
            return;
        }
        cv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return quit_ || !queue_.empty(); });
        if (quit_ && queue_.empty()) {
            quit_ = false;
            return;
        }
    }
}

void FakeMainLoop::quit() {
    {
        std::lock_guard g(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
}

}  // namespace nimbrel::platform::fake
