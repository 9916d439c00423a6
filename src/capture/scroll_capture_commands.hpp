#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>

#include "framework/command.hpp"

namespace nimbrel::framework {
class App;
}

namespace nimbrel::capture {

nlohmann::json cmd_begin_scroll_capture(framework::CommandContext& ctx);
nlohmann::json cmd_stop_scroll_capture(framework::CommandContext& ctx);
nlohmann::json cmd_cancel_scroll_capture(framework::CommandContext& ctx);
nlohmann::json cmd_close_scroll_capture_overlay(framework::CommandContext& ctx);
nlohmann::ordered_json cmd_get_scroll_capture_status(framework::CommandContext& ctx);
nlohmann::json cmd_get_scroll_capture_preview(framework::CommandContext& ctx);

// Registers the scroll-capture state (set-up).
void setup_scroll_capture(framework::App& app);

inline constexpr std::array<framework::CommandRow, 6> kScrollCaptureCommands = {{
    {"begin_scroll_capture", framework::CommandMode::Async, &framework::command_entry<&cmd_begin_scroll_capture>},
    {"stop_scroll_capture", framework::CommandMode::Async, &framework::command_entry<&cmd_stop_scroll_capture>},
    {"cancel_scroll_capture", framework::CommandMode::Async, &framework::command_entry<&cmd_cancel_scroll_capture>},
    {"close_scroll_capture_overlay", framework::CommandMode::Async,
     &framework::command_entry<&cmd_close_scroll_capture_overlay>},
    {"get_scroll_capture_status", framework::CommandMode::Sync,
     &framework::command_entry<&cmd_get_scroll_capture_status>},
    {"get_scroll_capture_preview", framework::CommandMode::Sync,
     &framework::command_entry<&cmd_get_scroll_capture_preview>},
}};

}  // namespace nimbrel::capture
