#pragma once
#include <chrono>
#include <cstdint>

namespace nimbrel::platform {

// Wall and monotonic time. The fake backend drives both from a virtual clock so timing
// rules (grace periods, safety nets, retries) can be tested without sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds since the Unix epoch from the precise system time (0 before the epoch).
    virtual std::int64_t now_micros() const = 0;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) const = 0;

    std::uint64_t now_millis() const {
        auto us = now_micros();
        return us <= 0 ? 0 : static_cast<std::uint64_t>(us / 1000);
    }
};

}  // namespace nimbrel::platform
