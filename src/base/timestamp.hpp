#pragma once
#include <cstdint>
#include <string>

namespace nimbrel::base {

// UTC time as the clip store writes it: YYYY-MM-DDTHH:MM:SS, then a point and 3, 6 or 9 digits
// (the fewest that are exact) unless the nanoseconds are 0, then +00:00. Values of this form sort
// in time order when compared as text, which the history's ordering relies on.
std::string format_timestamp(std::int64_t unix_seconds, std::uint32_t nanos);

}  // namespace nimbrel::base
