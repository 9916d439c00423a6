#include "app/crash/frontend_crash.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace nimbrel::app {
namespace {

TEST(FrontendCrashLimiter, RepeatsOnceBurstThenOnePerMinuteWithAProcessCap) {
    using Verdict = FrontendCrashLimiter::Verdict;
    FrontendCrashLimiter limiter;
    auto t = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    EXPECT_EQ(limiter.admit("a", t), Verdict::Record);
    EXPECT_EQ(limiter.admit("a", t), Verdict::Duplicate);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(limiter.admit("burst" + std::to_string(i), t), Verdict::Record) << i;
    EXPECT_EQ(limiter.admit("sixth", t), Verdict::RateLimited);
    t += std::chrono::seconds(30);
    EXPECT_EQ(limiter.admit("sixth", t), Verdict::RateLimited);
    t += std::chrono::seconds(31);
    EXPECT_EQ(limiter.admit("sixth", t), Verdict::Record);
    EXPECT_EQ(limiter.admit("sixth", t), Verdict::Duplicate);
    // A page in an error loop for a day: the process cap holds.
    int recorded = 6;
    for (int i = 0; i < 24 * 60; ++i) {
        t += std::chrono::minutes(1);
        if (limiter.admit("loop" + std::to_string(i), t) == Verdict::Record) ++recorded;
    }
    EXPECT_EQ(recorded, static_cast<int>(FrontendCrashLimiter::kProcessLimit));
}

}  // namespace
}  // namespace nimbrel::app
