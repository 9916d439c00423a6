#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "framework/command.hpp"

namespace nimbrel::diagnostics {

// The usage events pages may report, with the property keys each may carry.
struct AllowedEvent {
    std::string_view name;
    std::string_view property;  // empty: none
};
inline constexpr std::array<AllowedEvent, 4> event_allowlist = {{
    {"panel_shown", ""},
    {"panel_hidden", ""},
    {"filter_changed", "filter"},
    {"screenshot_saved", ""},
}};

// The properties a page's event keeps: entries whose key the event allows and whose value is a
// text of at most 64 bytes. properties is an object.
nlohmann::json allowed_properties(const AllowedEvent& event, const nlohmann::json& properties);

// track_event: eventName, properties (optional object). Reports an allowlisted event with its
// allowed properties; anything else is dropped. Always null.
nlohmann::json cmd_track_event(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 1> kDiagnosticsCommands = {{
    {"track_event", framework::CommandMode::Async, &framework::command_entry<&cmd_track_event>},
}};

}  // namespace nimbrel::diagnostics
