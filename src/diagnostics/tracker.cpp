#include "diagnostics/tracker.hpp"

#include <chrono>
#include <ctime>

namespace nimbrel::diagnostics {
namespace {

std::string now_rfc3339() {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto secs = system_clock::to_time_t(now);
    auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1'000'000;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
    return buf;
}

}  // namespace

void track(Tracker& tracker, std::string_view event_name, nlohmann::json properties) {
    auto guard = tracker.slot.lock();
    if (!*guard) return;
    (*guard)->enqueue(UsageEvent{std::string(event_name), now_rfc3339(), std::move(properties)});
}

void shutdown_tracker(const std::shared_ptr<UsageTracker>& tracker, const platform::Clock& clock) {
    if (!tracker) return;
    tracker->close();
    clock.sleep_for(std::chrono::milliseconds(100));
}

}  // namespace nimbrel::diagnostics
