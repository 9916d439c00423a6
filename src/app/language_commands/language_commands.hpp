#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "framework/app.hpp"
#include "framework/command.hpp"

namespace nimbrel::app {

// Sends "language-changed" to every window and native listener with the language setting as a
// JSON string. The panel re-applies its own locale on it; a tray rebuilds its menu.
void emit_language_changed(framework::App& app, const std::string& language);

// Lays the native widgets (menus, message boxes) out in the reading direction of the current
// locale, which need not be the system locale's.
void follow_language_direction(framework::App& app);

// Makes a new `language` setting take effect: applies the locale (the application's managed
// I18nState, else the process-wide one) and its reading direction, rebuilds the tray menu in it and then announces it with
// "language-changed".
void switch_language(framework::App& app, const std::string& language);

// Page command set_language {language}: stores and saves the setting, then switches.
nlohmann::json cmd_set_language(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 1> kI18nCommands = {{
    {"set_language", framework::CommandMode::Async, &framework::command_entry<&cmd_set_language>},
}};

}  // namespace nimbrel::app
