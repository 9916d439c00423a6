#include "app/logging/log_format.hpp"

#include <fmt/format.h>

#include <ctime>

#include "base/sanitize.hpp"

namespace nimbrel::app {
namespace {

struct Split {
    std::tm tm{};
    int micros = 0;
};

Split split(std::int64_t micros) {
    std::int64_t secs = micros / 1'000'000;
    std::int64_t rem = micros % 1'000'000;
    if (rem < 0) {
        rem += 1'000'000;
        secs -= 1;
    }
    Split s;
    std::time_t t = static_cast<std::time_t>(secs);
    gmtime_r(&t, &s.tm);
    s.micros = static_cast<int>(rem);
    return s;
}

}  // namespace

std::string rfc3339_micros_utc(std::int64_t micros) {
    auto s = split(micros);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", s.tm.tm_year + 1900, s.tm.tm_mon + 1,
                       s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec, s.micros);
}

std::string utc_date(std::int64_t micros) {
    auto s = split(micros);
    return fmt::format("{:04}-{:02}-{:02}", s.tm.tm_year + 1900, s.tm.tm_mon + 1, s.tm.tm_mday);
}

std::string daily_log_file_name(std::int64_t micros) { return "nimbrel.log." + utc_date(micros); }

std::string log_message_text(std::string_view message) {
    bool complete = true;
    std::string text = base::escape_control_characters(message, kLogMessageLimit, complete);
    if (!complete) text += fmt::format("\u2026 [cut: {} bytes in all]", message.size());
    return text;
}

std::string_view padded_level(framework::log::Level level) {
    switch (level) {
        case framework::log::Level::Error: return "ERROR";
        case framework::log::Level::Warn: return " WARN";
        case framework::log::Level::Info: return " INFO";
        case framework::log::Level::Debug: return "DEBUG";
        case framework::log::Level::Trace: return "TRACE";
    }
    return " INFO";
}

std::string_view level_word(framework::log::Level level) {
    switch (level) {
        case framework::log::Level::Error: return "ERROR";
        case framework::log::Level::Warn: return "WARN";
        case framework::log::Level::Info: return "INFO";
        case framework::log::Level::Debug: return "DEBUG";
        case framework::log::Level::Trace: return "TRACE";
    }
    return "INFO";
}

std::string format_file_line(std::int64_t micros, framework::log::Level level, std::string_view target,
                             std::string_view message) {
    return format_file_line_at(rfc3339_micros_utc(micros), level, target, message);
}

std::string format_console_line(std::int64_t micros, framework::log::Level level, std::string_view target,
                                std::string_view message) {
    return format_console_line_at(rfc3339_micros_utc(micros), level, target, message);
}

std::string format_ring_line(std::int64_t micros, framework::log::Level level, std::string_view target,
                             std::string_view message) {
    return format_ring_line_at(rfc3339_micros_utc(micros), level, target, message);
}

std::string format_file_line_at(std::string_view utc_time, framework::log::Level level, std::string_view target,
                                std::string_view message) {
    std::string line;
    line.reserve(utc_time.size() + 10 + target.size() + message.size());
    line += utc_time;
    line += ' ';
    line += padded_level(level);
    line += ' ';
    line += target;
    line += ": ";
    line += message;
    line += '\n';
    return line;
}

std::string format_console_line_at(std::string_view utc_time, framework::log::Level level, std::string_view target,
                                   std::string_view message) {
    std::string_view colour;
    switch (level) {
        case framework::log::Level::Error: colour = "\x1b[31m"; break;
        case framework::log::Level::Warn: colour = "\x1b[33m"; break;
        case framework::log::Level::Info: colour = "\x1b[32m"; break;
        case framework::log::Level::Debug: colour = "\x1b[34m"; break;
        case framework::log::Level::Trace: colour = "\x1b[35m"; break;
    }
    return fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m \x1b[2m{}:\x1b[0m {}\n", utc_time, colour, padded_level(level),
                       target, message);
}

std::string format_ring_line_at(std::string_view utc_time, framework::log::Level level, std::string_view target,
                                std::string_view message) {
    // The time ends in "HH:MM:SS.ffffffZ" whatever the year's width; the ring keeps it to milliseconds.
    std::string_view clock = utc_time.substr(utc_time.size() - 16, 12);
    return fmt::format("{} {} {} {}", clock, level_word(level), target, message);
}

}  // namespace nimbrel::app
