#pragma once
#include <atomic>
#include <mutex>
#include <optional>

namespace nimbrel::framework {

// A process-wide cell that keeps the first value written; later writes are dropped.
// Reads never block once the value is set.
template <class T>
class WriteOnce {
public:
    bool set(T value) {
        std::lock_guard g(mutex_);
        if (ready_.load(std::memory_order_acquire)) return false;
        value_.emplace(std::move(value));
        ready_.store(true, std::memory_order_release);
        return true;
    }

    const T* get() const {
        return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr;
    }

    bool is_set() const { return ready_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<bool> ready_{false};
    std::optional<T> value_;
};

}  // namespace nimbrel::framework
