#include "app/crash/frontend_crash.hpp"

#include <atomic>
#include <nlohmann/json.hpp>

#include "app/crash/crash_record.hpp"
#include "base/sanitize.hpp"
#include "framework/command_context.hpp"
#include "framework/log.hpp"

namespace nimbrel::app {

FrontendCrashLimiter::Verdict FrontendCrashLimiter::admit(std::string_view fingerprint,
                                                          std::chrono::steady_clock::time_point now) {
    std::lock_guard g(mutex_);
    if (seen_.count(std::string(fingerprint)) != 0) return Verdict::Duplicate;
    if (last_refill_) {
        auto elapsed = std::chrono::duration<double>(now - *last_refill_).count();
        if (elapsed > 0) {
            tokens_ += elapsed / static_cast<double>(kRefill.count());
            if (tokens_ > static_cast<double>(kBurst)) tokens_ = static_cast<double>(kBurst);
        }
    }
    last_refill_ = now;
    if (recorded_ >= kProcessLimit || tokens_ < 1.0) return Verdict::RateLimited;
    tokens_ -= 1.0;
    ++recorded_;
    if (seen_.size() < kRememberedReports) seen_.emplace(fingerprint);
    return Verdict::Record;
}

FrontendCrashLimiter& frontend_crash_limiter() {
    static FrontendCrashLimiter limiter;
    return limiter;
}

bool persist_frontend_crash(std::string_view kind, std::string_view message, const std::optional<std::string>& location,
                            const std::optional<std::string>& stack, FrontendCrashLimiter& limiter,
                            std::chrono::steady_clock::time_point now) {
    std::string clean_kind = base::sanitize_single_line(kind, 64);
    std::string clean_message = base::sanitize_multi_line(message, 4096);
    std::optional<std::string> clean_location;
    if (location) clean_location = base::sanitize_single_line(*location, 256);
    std::optional<std::string> clean_stack;
    if (stack) clean_stack = base::sanitize_multi_line(*stack, 8192);

    std::string line = "uncaught " + clean_kind + " at " + (clean_location ? *clean_location : "<unknown>") + ": " +
                       base::mark_continuation_lines(clean_message);
    // The fingerprint keeps the three texts apart so different splits cannot collide.
    std::string fingerprint = clean_kind + '\x1f' + clean_message + '\x1f' + (clean_location ? "1" + *clean_location : "0");
    auto verdict = limiter.admit(fingerprint, now);
    if (verdict != FrontendCrashLimiter::Verdict::Record) {
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true)) {
            framework::log::warn("nimbrel_lib::logging",
                      "[crash] page crash reports are arriving too often or repeat; the excess is not recorded");
        }
        framework::log::debug("frontend", line + (verdict == FrontendCrashLimiter::Verdict::Duplicate ? " (repeat, not recorded)"
                                                                                           : " (not recorded)"));
        return false;
    }

    // Logged before the tail is taken, so the record's tail ends with this line.
    framework::log::error("frontend", line);
    CrashRecord record = make_crash_record(clean_kind, clean_message);
    record.location = clean_location;
    record.backtrace = clean_stack;
    auto written = write_crash_record(record);
    if (!written) {
        framework::log::warn("logging", "failed to persist frontend crash: " + written.error());
        return false;
    }
    return true;
}

nlohmann::json cmd_record_frontend_crash(framework::CommandContext& ctx) {
    auto kind = ctx.arg<std::string>("kind");
    auto message = ctx.arg<std::string>("message");
    auto location = ctx.optional_arg<std::string>("location");
    auto stack = ctx.optional_arg<std::string>("stack");
    persist_frontend_crash(kind, message, location, stack, frontend_crash_limiter(),
                           ctx.app().platform().clock->steady_now());
    return nullptr;
}

}  // namespace nimbrel::app
