#pragma once
#include <mutex>
#include <set>
#include <vector>

#include "platform/keyboard_input.hpp"

namespace nimbrel::platform::fake {

// Records the strokes sent and reports the keys a test holds down. accept_limit caps the number
// of strokes taken per send, to imitate a system that drops input.
class FakeKeyboardInput final : public KeyboardInput {
public:
    bool is_key_down(std::uint16_t key) override {
        std::lock_guard g(mutex_);
        return held_.count(key) != 0;
    }
    std::size_t send(const std::vector<KeyStroke>& strokes) override {
        std::lock_guard g(mutex_);
        std::size_t n = strokes.size() < accept_limit_ ? strokes.size() : accept_limit_;
        sent_.insert(sent_.end(), strokes.begin(), strokes.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }

    void hold(std::uint16_t key) {
        std::lock_guard g(mutex_);
        held_.insert(key);
    }
    void accept_limit(std::size_t n) {
        std::lock_guard g(mutex_);
        accept_limit_ = n;
    }
    std::vector<KeyStroke> sent() const {
        std::lock_guard g(mutex_);
        return sent_;
    }

private:
    mutable std::mutex mutex_;
    std::set<std::uint16_t> held_;
    std::vector<KeyStroke> sent_;
    std::size_t accept_limit_ = static_cast<std::size_t>(-1);
};

}  // namespace nimbrel::platform::fake
