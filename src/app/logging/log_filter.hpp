#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/log.hpp"

namespace nimbrel::app {

// The level filter read from NIMBREL_LOG: comma-separated directives, each a level
// ("debug") or a target prefix with a level ("nimbrel_lib::db=trace"; "off" silences).
// The directive with the longest matching target decides; a bare level is the default.
class LogFilter {
public:
    static LogFilter info_default();
    // No value when the text does not parse.
    static std::optional<LogFilter> parse(std::string_view text);
    // The variable's value, or "info" when it is unset or does not parse.
    static LogFilter from_env_value(const std::optional<std::string>& value);

    bool enabled(framework::log::Level level, std::string_view target) const;

private:
    struct Directive {
        std::string target;  // empty: every target
        int max_level = 0;   // 0 = off, else the most verbose level that passes
    };
    std::vector<Directive> directives_;
};

}  // namespace nimbrel::app
