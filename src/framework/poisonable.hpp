#pragma once
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace nimbrel::framework {

// Thrown by Poisonable::lock() once a holder has left its guard through an exception.
class PoisonedLock : public std::runtime_error {
public:
    PoisonedLock() : std::runtime_error("poisoned lock: another task failed inside") {}
};

// A value behind a plain mutex that remembers when a holder failed inside: a guard destroyed while
// an exception unwinds marks the value poisoned, since the change it was making may be half done.
// Later lock() calls throw PoisonedLock; lock_even_if_poisoned() still gives access.
template <class T>
class Poisonable {
public:
    class Guard {
    public:
        explicit Guard(Poisonable& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guard(Guard&&) = default;
        ~Guard() {
            if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
                owner_->poisoned_ = true;
            }
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        Poisonable* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Poisonable() = default;
    explicit Poisonable(T value) : value_(std::move(value)) {}

    Guard lock() {
        Guard g(*this);
        if (poisoned_) throw PoisonedLock();
        return g;
    }
    Guard lock_even_if_poisoned() { return Guard(*this); }
    bool is_poisoned() {
        std::lock_guard g(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace nimbrel::framework
