#pragma once
#include <string>

#include "base/timestamp.hpp"
#include "platform/clock.hpp"

namespace nimbrel::clipboard {

// The clock's current time in the form of base::format_timestamp.
std::string now_timestamp(const platform::Clock& clock);

}  // namespace nimbrel::clipboard
