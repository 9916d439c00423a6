#include "clipboard/timestamp.hpp"

#include <ctime>
#include <fmt/format.h>

namespace nimbrel::clipboard {

std::string format_timestamp(std::int64_t unix_seconds, std::uint32_t nanos) {
    auto secs = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    nanos %= 1'000'000'000;
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            out += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            out += fmt::format(".{:06}", nanos / 1'000);
        } else {
            out += fmt::format(".{:09}", nanos);
        }
    }
    out += "+00:00";
    return out;
}

std::string now_timestamp(const platform::Clock& clock) {
    std::int64_t micros = clock.now_micros();
    if (micros < 0) micros = 0;
    return format_timestamp(micros / 1'000'000, static_cast<std::uint32_t>(micros % 1'000'000) * 1000u);
}

}  // namespace nimbrel::clipboard
