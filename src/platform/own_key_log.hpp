#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace nimbrel::platform {

// The keys this program itself sends through the input extension (paste shortcuts), so that the
// keystroke overlay can leave them out: synthetic keys from other programs still show. The
// backend gives one log to its keyboard and its input monitor. Entries older than one second are
// forgotten. Thread-safe.
class OwnKeyLog {
public:
    void note(std::uint8_t keycode, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // True (and the entry is used up) when a key press of `keycode` was sent by this program.
    bool claim(std::uint8_t keycode, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    void forget_old(std::chrono::steady_clock::time_point now);

    std::mutex mutex_;
    std::deque<std::pair<std::uint8_t, std::chrono::steady_clock::time_point>> keys_;
};

}  // namespace nimbrel::platform
