#include "diagnostics/usage_commands.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "diagnostics/tracker.hpp"
#include "framework/command_context.hpp"

namespace nimbrel::diagnostics {
namespace {

constexpr std::size_t kMaxPropertyBytes = 64;

}  // namespace

nlohmann::json allowed_properties(const AllowedEvent& event, const nlohmann::json& properties) {
    nlohmann::json kept = nlohmann::json::object();
    for (const auto& [key, value] : properties.items()) {
        if (event.property.empty() || key != event.property) continue;
        if (!value.is_string() || value.get_ref<const std::string&>().size() > kMaxPropertyBytes) continue;
        kept[key] = value;
    }
    return kept;
}

nlohmann::json cmd_track_event(framework::CommandContext& ctx) {
    auto tracker = ctx.state<Tracker>("tracker");
    auto name = ctx.arg<std::string>("eventName");
    auto properties = ctx.optional_arg<nlohmann::json>("properties");
    if (properties && !properties->is_object()) {
        throw framework::ArgError("invalid args `properties` for command `track_event`: " +
                                  framework::json_take::describe(*properties) + ", expected a map");
    }
    auto it = std::find_if(event_allowlist.begin(), event_allowlist.end(),
                           [&](const AllowedEvent& e) { return e.name == name; });
    if (it == event_allowlist.end()) return nullptr;
    // Absent properties stay absent (null); given ones are filtered, possibly to an empty object.
    track(*tracker, name, properties ? allowed_properties(*it, *properties) : nlohmann::json());
    return nullptr;
}

}  // namespace nimbrel::diagnostics
