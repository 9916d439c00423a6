#pragma once
#include <chrono>
#include <cstddef>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "framework/command.hpp"

namespace nimbrel::app {

// Keeps a page in an error loop from filling the disk with records: a report identical to an
// earlier one (same kind, message and location) is recorded once per process; distinct reports
// pass in a burst of kBurst, then one per kRefill; and at most kProcessLimit are recorded per
// process in all.
class FrontendCrashLimiter {
public:
    static constexpr std::size_t kBurst = 5;
    static constexpr std::chrono::seconds kRefill{60};
    static constexpr std::size_t kProcessLimit = 20;
    static constexpr std::size_t kRememberedReports = 256;

    enum class Verdict { Record, Duplicate, RateLimited };
    Verdict admit(std::string_view fingerprint, std::chrono::steady_clock::time_point now);

private:
    std::mutex mutex_;
    std::set<std::string> seen_;
    double tokens_ = static_cast<double>(kBurst);
    std::optional<std::chrono::steady_clock::time_point> last_refill_;
    std::size_t recorded_ = 0;
};

// The process-wide limiter of page crash reports.
FrontendCrashLimiter& frontend_crash_limiter();

// Cleans the page's texts, logs "uncaught <kind> at <location>: <message>" and writes a record
// of the page's kind, unless the limiter holds it back. Returns true when a record was written.
bool persist_frontend_crash(std::string_view kind, std::string_view message, const std::optional<std::string>& location,
                            const std::optional<std::string>& stack, FrontendCrashLimiter& limiter,
                            std::chrono::steady_clock::time_point now);

// Page command record_frontend_crash (synchronous): kind, message, optional location and stack.
// Resolves with null, also when no record was written.
nlohmann::json cmd_record_frontend_crash(framework::CommandContext& ctx);

}  // namespace nimbrel::app
