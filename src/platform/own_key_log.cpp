#include "platform/own_key_log.hpp"

#include <algorithm>

namespace nimbrel::platform {
namespace {

constexpr auto kKeep = std::chrono::seconds(1);

}  // namespace

void OwnKeyLog::forget_old(std::chrono::steady_clock::time_point now) {
    while (!keys_.empty() && now - keys_.front().second > kKeep) keys_.pop_front();
}

void OwnKeyLog::note(std::uint8_t keycode, std::chrono::steady_clock::time_point now) {
    std::lock_guard g(mutex_);
    forget_old(now);
    keys_.emplace_back(keycode, now);
}

bool OwnKeyLog::claim(std::uint8_t keycode, std::chrono::steady_clock::time_point now) {
    std::lock_guard g(mutex_);
    forget_old(now);
    auto it = std::find_if(keys_.begin(), keys_.end(), [&](const auto& e) { return e.first == keycode; });
    if (it == keys_.end()) return false;
    keys_.erase(it);
    return true;
}

}  // namespace nimbrel::platform
