#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>

#include "framework/command.hpp"

namespace nimbrel::translate {

inline constexpr const char* kPopupLabel = "translate-popup";

nlohmann::ordered_json cmd_translate_get_models(framework::CommandContext& ctx);
nlohmann::ordered_json cmd_translate_get_settings(framework::CommandContext& ctx);
nlohmann::json cmd_translate_save_model(framework::CommandContext& ctx);
nlohmann::ordered_json cmd_resolve_translate_languages(framework::CommandContext& ctx);
nlohmann::json cmd_translate_start(framework::CommandContext& ctx);
nlohmann::json cmd_translate_hide_popup(framework::CommandContext& ctx);
nlohmann::json cmd_translate_popup_ready(framework::CommandContext& ctx);
nlohmann::json cmd_translate_set_pinned(framework::CommandContext& ctx);
nlohmann::json cmd_translate_resize(framework::CommandContext& ctx);
nlohmann::json cmd_translate_copy(framework::CommandContext& ctx);
nlohmann::json cmd_translate_replace(framework::CommandContext& ctx);
// The drag region of the program's borderless pages: moves the calling window with the pointer.
nlohmann::json cmd_start_dragging(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 12> kTranslateCommands = {{
    {"translate_get_models", framework::CommandMode::Sync, &framework::command_entry<&cmd_translate_get_models>},
    {"translate_get_settings", framework::CommandMode::Async, &framework::command_entry<&cmd_translate_get_settings>},
    {"translate_save_model", framework::CommandMode::Async, &framework::command_entry<&cmd_translate_save_model>},
    {"resolve_translate_languages", framework::CommandMode::Async,
     &framework::command_entry<&cmd_resolve_translate_languages>},
    {"translate_start", framework::CommandMode::Async, &framework::command_entry<&cmd_translate_start>},
    {"translate_hide_popup", framework::CommandMode::Sync, &framework::command_entry<&cmd_translate_hide_popup>},
    {"translate_popup_ready", framework::CommandMode::Sync, &framework::command_entry<&cmd_translate_popup_ready>},
    {"translate_set_pinned", framework::CommandMode::Sync, &framework::command_entry<&cmd_translate_set_pinned>},
    {"translate_resize", framework::CommandMode::Sync, &framework::command_entry<&cmd_translate_resize>},
    {"translate_copy", framework::CommandMode::Async, &framework::command_entry<&cmd_translate_copy>},
    {"translate_replace", framework::CommandMode::Async, &framework::command_entry<&cmd_translate_replace>},
    {"plugin:window|start_dragging", framework::CommandMode::Sync, &framework::command_entry<&cmd_start_dragging>},
}};

}  // namespace nimbrel::translate
