#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/log.hpp"

namespace nimbrel::app {

// "2026-12-14T19:15:02.123456Z" from microseconds since the Unix epoch.
std::string rfc3339_micros_utc(std::int64_t micros);
// "2026-12-14" (the daily file's date).
std::string utc_date(std::int64_t micros);
// "nimbrel.log.2026-12-14".
std::string daily_log_file_name(std::int64_t micros);

// The most a log line's message holds once escaped: room for any of the program's own messages
// and a page's 4096-byte ones, none for a megabyte that a server put into an error.
inline constexpr std::size_t kLogMessageLimit = 16 * 1024;

// A message (or target) as the log sink writes it, on one line: control characters and bytes
// that are not UTF-8 escaped (escape_control_characters), cut to kLogMessageLimit bytes with a
// note of the message's whole size. The file, the standard-error mirror and the recent-log ring
// all take their text from here, so no caller can start a second line, forge a dated one or send
// a terminal control sequence.
std::string log_message_text(std::string_view message);

// "ERROR", " WARN", " INFO", "DEBUG", "TRACE" (right-aligned in five).
std::string_view padded_level(framework::log::Level level);
// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_word(framework::log::Level level);

// One line of the daily file, ending in a line feed:
// "<time>  INFO nimbrel_lib::tray: [Tray] Menu event: quit\n".
std::string format_file_line(std::int64_t micros, framework::log::Level level, std::string_view target, std::string_view message);
// The same with ANSI colours, for the standard-error mirror.
std::string format_console_line(std::int64_t micros, framework::log::Level level, std::string_view target,
                                std::string_view message);
// One line of the recent-log ring: "19:15:02.123 INFO log [Tray] Menu event: quit".
std::string format_ring_line(std::int64_t micros, framework::log::Level level, std::string_view target, std::string_view message);

// The same three lines from a time already written by rfc3339_micros_utc, so that a record
// going to the file, the console and the ring converts its time once.
std::string format_file_line_at(std::string_view utc_time, framework::log::Level level, std::string_view target,
                                std::string_view message);
std::string format_console_line_at(std::string_view utc_time, framework::log::Level level, std::string_view target,
                                   std::string_view message);
std::string format_ring_line_at(std::string_view utc_time, framework::log::Level level, std::string_view target,
                                std::string_view message);

}  // namespace nimbrel::app
