#pragma once
#include <chrono>
#include <thread>

namespace nimbrel::test {

// Polls the condition until it holds (true) or the limit passes (false). The limit is for a
// loaded machine, where another thread may get no time for seconds; a condition that holds
// returns at once, so a generous limit costs nothing.
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace nimbrel::test
