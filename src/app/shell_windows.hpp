#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/command.hpp"

// The settings and user-guide windows: built on demand, and rebuilt at every opening (an open
// window is closed first), sized for the monitor under the cursor, shown and focused.
namespace nimbrel::app {

// The wait between closing an open window and building its successor under the same label.
// Closes an open settings window, builds a fresh one at "/settings.html?t=<ms>" titled in the
// current language (820 x 640, at least 680 x 520), fits it to the cursor's monitor, shows and
// focuses it. No value on success, else the error text. user_time: the X time of the user action
// that asked for it (0: now).
// tab: the tab the page opens on (none: the first).
base::Result<void> recreate_settings_window(framework::App& app, std::uint32_t user_time = 0,
                                            std::string_view tab = {});
// The same for the user guide (720 x 860, no minimum), without log lines.
base::Result<void> recreate_user_guide_window(framework::App& app, std::uint32_t user_time = 0);
// recreate_settings_window with its error dropped, then focus_window on it.
void open_settings(framework::App& app, std::uint32_t user_time = 0, std::string_view tab = {});
// Shows and focuses the window when it exists.
void focus_window(framework::App& app, const std::string& label, std::uint32_t user_time = 0);

// The page background of the program's own pages in the theme they last reported (the dark
// #1a1b1c or the light #ffffff), for a window's colour before its page paints. The report is kept
// in the data folder's "page-theme" file, so that a window opened at start has it too.
// Page commands.
nlohmann::json cmd_open_settings_window(framework::CommandContext& ctx);
nlohmann::json cmd_close_settings_window(framework::CommandContext& ctx);
nlohmann::json cmd_open_user_guide_window(framework::CommandContext& ctx);
// `active`: true while a hotkey field of the calling window records, so that the keyboard goes to
// that window alone and a combination another program holds still reaches the field; false when
// the recording ends.
nlohmann::json cmd_set_hotkey_recording(framework::CommandContext& ctx);
// `dark`: whether the calling page now shows its dark theme. Kept for the next window's
// background; null.
nlohmann::json cmd_set_page_theme(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 5> kShellWindowCommands = {{
    {"open_settings_window", framework::CommandMode::Async, &framework::command_entry<&cmd_open_settings_window>},
    {"close_settings_window", framework::CommandMode::Async, &framework::command_entry<&cmd_close_settings_window>},
    {"open_user_guide_window", framework::CommandMode::Async, &framework::command_entry<&cmd_open_user_guide_window>},
    {"set_hotkey_recording", framework::CommandMode::Async, &framework::command_entry<&cmd_set_hotkey_recording>},
    {"set_page_theme", framework::CommandMode::Async, &framework::command_entry<&cmd_set_page_theme>},
}};

}  // namespace nimbrel::app
