#pragma once
#include "platform/clock.hpp"

namespace nimbrel::platform::linux_backend {

class LinuxClock final : public Clock {
public:
    std::int64_t now_micros() const override;
    std::chrono::steady_clock::time_point steady_now() const override;
    void sleep_for(std::chrono::milliseconds duration) const override;
};

}  // namespace nimbrel::platform::linux_backend
