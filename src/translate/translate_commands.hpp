#pragma once
#include <array>
#include <nlohmann/json.hpp>

#include "framework/command.hpp"
#include "framework/command_context.hpp"

namespace nimbrel::translate {

inline constexpr const char* kPopupLabel = "translate-popup";

nlohmann::ordered_json cmd_translate_get_models(framework::CommandContext& ctx);
nlohmann::ordered_json cmd_translate_get_settings(framework::CommandContext& ctx);
nlohmann::json cmd_translate_save_model(framework::CommandContext& ctx);
nlohmann::ordered_json cmd_resolve_translate_languages(framework::CommandContext& ctx);
nlohmann::json cmd_translate_start(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 5> kTranslateCommands = {{
    {"translate_get_models", framework::CommandMode::Sync, &framework::command_entry<&cmd_translate_get_models>},
    {"translate_get_settings", framework::CommandMode::Async, &framework::command_entry<&cmd_translate_get_settings>},
    {"translate_save_model", framework::CommandMode::Async, &framework::command_entry<&cmd_translate_save_model>},
    {"resolve_translate_languages", framework::CommandMode::Async,
     &framework::command_entry<&cmd_resolve_translate_languages>},
    {"translate_start", framework::CommandMode::Async, &framework::command_entry<&cmd_translate_start>},
}};

}  // namespace nimbrel::translate
