#include "app/logging/log_filter.hpp"

#include <algorithm>
#include <cctype>

namespace nimbrel::app {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<int> parse_level(std::string_view word) {
    std::string lower(word);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "off") return 0;
    if (lower == "error") return 1;
    if (lower == "warn") return 2;
    if (lower == "info") return 3;
    if (lower == "debug") return 4;
    if (lower == "trace") return 5;
    return std::nullopt;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    return std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.'; });
}

}  // namespace

LogFilter LogFilter::info_default() {
    LogFilter f;
    f.directives_.push_back({"", 3});
    return f;
}

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
    LogFilter f;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        auto part = trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!part.empty()) {
            auto eq = part.find('=');
            if (eq == std::string_view::npos) {
                auto level = parse_level(part);
                if (level) {
                    f.directives_.push_back({"", *level});
                } else if (valid_target(part)) {
                    // A bare target enables everything from it.
                    f.directives_.push_back({std::string(part), 5});
                } else {
                    return std::nullopt;
                }
            } else {
                auto target = trim(part.substr(0, eq));
                auto level = parse_level(trim(part.substr(eq + 1)));
                if (!level || !valid_target(target)) return std::nullopt;
                f.directives_.push_back({std::string(target), *level});
            }
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (f.directives_.empty()) return std::nullopt;
    return f;
}

LogFilter LogFilter::from_env_value(const std::optional<std::string>& value) {
    if (!value) return info_default();
    auto parsed = parse(*value);
    return parsed ? *parsed : info_default();
}

bool LogFilter::enabled(framework::log::Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        if (!d.target.empty() && target.substr(0, d.target.size()) != d.target) continue;
        if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
    }
    if (best == nullptr) return false;
    return static_cast<int>(level) <= best->max_level;
}

}  // namespace nimbrel::app
