#pragma once
#include <chrono>
#include <thread>

namespace nimbrel::bench {

// Polls the condition every `poll` until it holds (true) or the time is up (false).
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit,
                std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(poll);
    }
    return false;
}

}  // namespace nimbrel::bench
