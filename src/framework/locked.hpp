#pragma once
#include <mutex>
#include <utility>

namespace nimbrel::framework {

// A value behind one lock: every access goes through a guard, so no reader sees a half-made
// change. Stands in for the asynchronous mutex the shared records live in.
template <class T>
class Locked {
public:
    class Guard {
    public:
        Guard(std::mutex& m, T& v) : lock_(m), value_(&v) {}
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    Guard lock() { return Guard(mutex_, value_); }

    // Copies the value under the lock.
    T snapshot() {
        std::lock_guard g(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace nimbrel::framework
