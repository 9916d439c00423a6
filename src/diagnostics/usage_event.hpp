#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace nimbrel::diagnostics {

// One usage event as the tracker queues it.
struct UsageEvent {
    std::string name;
    std::string time;  // RFC 3339 UTC with +00:00; empty: none
    // null: the event carries no properties at all (not even an empty object).
    nlohmann::json properties = nlohmann::json::object();
};

}  // namespace nimbrel::diagnostics
