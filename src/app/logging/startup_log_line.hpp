#pragma once
#include <cstdint>
#include <string_view>

namespace nimbrel::app {

// Appends one line to today's log file before file logging exists:
// "<time>  <level> nimbrel_lib::startup: <message>". level is "INFO " or "ERROR".
// Does nothing while the log folder cell is unset; failures are silent.
void write_startup_log_line(std::string_view level, std::string_view message);
void write_startup_log_line_at(std::int64_t now_micros, std::string_view level, std::string_view message);

}  // namespace nimbrel::app
