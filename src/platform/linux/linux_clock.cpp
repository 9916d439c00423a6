#include "platform/linux/linux_clock.hpp"

#include <thread>

namespace nimbrel::platform::linux_backend {

std::int64_t LinuxClock::now_micros() const {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return us < 0 ? 0 : us;
}

std::chrono::steady_clock::time_point LinuxClock::steady_now() const { return std::chrono::steady_clock::now(); }

void LinuxClock::sleep_for(std::chrono::milliseconds duration) const { std::this_thread::sleep_for(duration); }

}  // namespace nimbrel::platform::linux_backend
