#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>

#include "app/panel/clip_context_menu.hpp"
#include "framework/command.hpp"

namespace nimbrel::app::panel {

// Page command do_hide_window: the panel page's answer to "window-will-hide" (and to Escape):
// closes the preview and hides the panel; resolves with null.
nlohmann::json cmd_do_hide_window(framework::CommandContext& ctx);
// Page command set_blur_paused {paused}: pauses or resumes the automatic hide on focus loss.
nlohmann::json cmd_set_blur_paused(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 3> kPanelCommands = {{
    {"do_hide_window", framework::CommandMode::Async, &framework::command_entry<&cmd_do_hide_window>},
    {"set_blur_paused", framework::CommandMode::Async, &framework::command_entry<&cmd_set_blur_paused>},
    {"show_clip_context_menu", framework::CommandMode::Sync, &framework::command_entry<&cmd_show_clip_context_menu>},
}};

}  // namespace nimbrel::app::panel
