#pragma once
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "framework/app.hpp"
#include "framework/command.hpp"

namespace nimbrel::app {

// The settings form as the settings page sends it; an absent optional key leaves its field.
struct SaveSettingsArgs {
    std::string hotkey;
    std::uint64_t max_clips = 0;
    std::optional<std::vector<std::string>> ignored_apps;
    std::optional<std::uint32_t> font_size;
    std::optional<std::string> screenshot_hotkey;
    std::optional<std::string> recording_hotkey;
    std::optional<std::string> scroll_capture_hotkey;
    std::optional<bool> tray_only;
    std::optional<bool> show_on_copy;
    std::optional<std::string> translate_model;
    std::optional<std::string> translate_prompt;
    std::optional<std::string> translate_first_language;
    std::optional<std::string> translate_second_language;
    std::optional<std::string> translate_selection_hotkey;
    std::optional<std::string> translate_silent_hotkey;
    std::optional<std::string> language;
};

// Stores the form in the record and in settings.json, applies a changed language and moves the
// hotkeys whose text changed. Throws framework::CommandError with the text for the page:
// - before anything changes: a history limit of 0, or a changed hotkey text that is not a hotkey;
// - settings.json cannot be written: the record, the file and the hotkeys stay as they were;
// - a hotkey cannot be registered: every hotkey is back on its old combination and the record and
//   settings.json hold the old hotkey texts again.
void save_settings(framework::App& app, settings::SettingsState& state, const SaveSettingsArgs& args);

// Page command get_settings: the whole record with the file's keys.
nlohmann::ordered_json cmd_get_settings(framework::CommandContext& ctx);
// Page command save_settings: the form's camelCase keys; resolves with null.
nlohmann::json cmd_save_settings(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 2> kSettingsCommands = {{
    {"get_settings", framework::CommandMode::Async, &framework::command_entry<&cmd_get_settings>},
    {"save_settings", framework::CommandMode::Async, &framework::command_entry<&cmd_save_settings>},
}};

}  // namespace nimbrel::app
