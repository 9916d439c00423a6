#include "platform/own_key_log.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace nimbrel::platform {
namespace {

constexpr auto kKeep = std::chrono::seconds(1);

struct Log {
    std::mutex mutex;
    std::deque<std::pair<std::uint8_t, std::chrono::steady_clock::time_point>> keys;
};

Log& log() {
    static Log l;
    return l;
}

void forget_old(Log& l, std::chrono::steady_clock::time_point now) {
    while (!l.keys.empty() && now - l.keys.front().second > kKeep) l.keys.pop_front();
}

}  // namespace

void note_own_key(std::uint8_t keycode, std::chrono::steady_clock::time_point now) {
    auto& l = log();
    std::lock_guard g(l.mutex);
    forget_old(l, now);
    l.keys.emplace_back(keycode, now);
}

bool claim_own_key(std::uint8_t keycode, std::chrono::steady_clock::time_point now) {
    auto& l = log();
    std::lock_guard g(l.mutex);
    forget_old(l, now);
    auto it = std::find_if(l.keys.begin(), l.keys.end(), [&](const auto& e) { return e.first == keycode; });
    if (it == l.keys.end()) return false;
    l.keys.erase(it);
    return true;
}

}  // namespace nimbrel::platform
