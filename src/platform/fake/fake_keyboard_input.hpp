#pragma once
#include <functional>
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
    bool non_modifier_key_down() override {
        std::lock_guard g(mutex_);
        for (auto key : held_) {
            if (!is_modifier(key)) return true;
        }
        return false;
    }
    std::size_t send(const std::vector<KeyStroke>& strokes) override {
        std::function<void(const std::vector<KeyStroke>&)> hook;
        std::size_t n = 0;
        {
            std::lock_guard g(mutex_);
            n = strokes.size() < accept_limit_ ? strokes.size() : accept_limit_;
            sent_.insert(sent_.end(), strokes.begin(), strokes.begin() + static_cast<std::ptrdiff_t>(n));
            hook = on_send_;
        }
        if (hook) hook(strokes);
        return n;
    }
    // Called after every send with its strokes: how a test plays the application receiving them.
    void on_send(std::function<void(const std::vector<KeyStroke>&)> hook) {
        std::lock_guard g(mutex_);
        on_send_ = std::move(hook);
    }

    void hold(std::uint16_t key) {
        std::lock_guard g(mutex_);
        held_.insert(key);
    }
    void release(std::uint16_t key) {
        std::lock_guard g(mutex_);
        held_.erase(key);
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
    static bool is_modifier(std::uint16_t key) {
        for (auto m : {vk::kLeftControl, vk::kRightControl, vk::kLeftShift, vk::kRightShift, vk::kLeftWin, vk::kRightWin,
                       vk::kLeftAlt, vk::kRightAlt}) {
            if (key == m) return true;
        }
        return false;
    }

    mutable std::mutex mutex_;
    std::set<std::uint16_t> held_;
    std::vector<KeyStroke> sent_;
    std::size_t accept_limit_ = static_cast<std::size_t>(-1);
    std::function<void(const std::vector<KeyStroke>&)> on_send_;
};

}  // namespace nimbrel::platform::fake
