#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "framework/touchpad_gestures.hpp"
#include "capture/save_to_disk.hpp"
#include "framework/app.hpp"
#include "framework/command.hpp"

// The screenshot editor window: the current temporary screenshot in screenshot-editor.html, at
// most one at a time, built at each opening and destroyed when closed; its temporary picture goes
// with it unless a newer capture has replaced it meanwhile.
namespace nimbrel::capture {

inline constexpr double kEditorWidth = 800;
inline constexpr double kEditorHeight = 700;

// Opens the editor on the picture ScreenshotData holds ("Image Preview", 800 x 700, on the
// cursor's monitor), closing an open one first. No value on success, else the error text.
base::Result<void> open_editor_window(framework::App& app);

// Set-up's step: the overlay's hand-over (open_screenshot_editor) opens this editor.
void setup_screenshot_editor(framework::App& app);

// When the window is destroyed: empties ScreenshotData and deletes its file, but only when it
// still holds the picture it held now.
void delete_editor_image_on_close(framework::App& app, framework::Window& window);

// close_editor: closes the editor when it is open; null.
nlohmann::json cmd_close_editor(framework::CommandContext& ctx);
// copy_screenshot_to_clipboard {data}: the Base64 PNG on the clipboard as a picture (recorded in
// the history like any copy); null.
nlohmann::json cmd_copy_screenshot_to_clipboard(framework::CommandContext& ctx);

// The editor's and preview's page commands of the screen tools and the shell.
inline constexpr std::array<framework::CommandRow, 5> kEditorCommands = {{
    {"close_editor", framework::CommandMode::Async, &framework::command_entry<&cmd_close_editor>},
    {"copy_screenshot_to_clipboard", framework::CommandMode::Async,
     &framework::command_entry<&cmd_copy_screenshot_to_clipboard>},
    {"save_image_to_disk", framework::CommandMode::Async, &framework::command_entry<&cmd_save_image_to_disk>},
    {"save_video_to_disk", framework::CommandMode::Async, &framework::command_entry<&cmd_save_video_to_disk>},
    {"set_touchpad_zoom_region", framework::CommandMode::Async,
     &framework::command_entry<&framework::cmd_set_touchpad_zoom_region>},
}};

}  // namespace nimbrel::capture
