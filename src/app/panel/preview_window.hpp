#pragma once
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "framework/cursor_screen.hpp"
#include "framework/app.hpp"
#include "framework/command.hpp"

// The preview window: one clip shown larger just above the panel, to read, edit, annotate, copy,
// paste or save. Built at every open (an open preview is closed first), torn down whenever the
// panel hides or shows again; the page takes its clip from PreviewState.
namespace nimbrel::app::panel {

// The summary of the clip last opened in the preview; the commands' own state.
struct PreviewState;

// Set-up's step: registers the empty PreviewState.
void setup_preview(framework::App& app);

// Logical sizes of the preview window and its gap above the panel.
inline constexpr double kPreviewWidth = 720;
inline constexpr double kPreviewHeight = 480;
inline constexpr double kPreviewGap = 8;

// Where the preview goes on the monitor under the cursor, physical pixels: centred horizontally
// in the work area, its bottom the gap above the panel, never above the work area's top margin.
struct PreviewPlacement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PreviewPlacement&) const = default;
};
PreviewPlacement preview_placement(const framework::CursorScreen& screen);

// The preview window's event handler: a focus loss starts "preview-blur"; a close asked of the
// window manager gives the focus back to the panel.
void on_preview_window_event(framework::App& app, const framework::WindowEvent& event);
// A preview the user closed (Escape, the window manager's close) hands the focus back to the
// panel still shown below it: the window manager does not focus a window kept off the taskbar by
// itself, and a panel without the focus never hears the click elsewhere that hides it.
void return_focus_to_panel(framework::App& app);
// Body of "preview-blur": after 150 ms, asks the panel page to hide the panel (which closes the
// preview) unless the pause is on or the focus went to the panel or the preview.
void preview_blur_check(framework::App& app);

// open_preview_window {id}: null (nothing happens while the panel is hidden).
nlohmann::json cmd_open_preview_window(framework::CommandContext& ctx);
// get_preview_clip: the stored summary; "No preview data" before any open.
nlohmann::ordered_json cmd_get_preview_clip(framework::CommandContext& ctx);
// get_preview_video_url: the loopback address the open preview's player streams its clip's video
// from (the clip's own file, nothing else), or null when it cannot stream or the preview is gone;
// rejects when the previewed clip names no video file.
nlohmann::json cmd_get_preview_video_url(framework::CommandContext& ctx);
// Whether the clip summary is a file clip naming one video file; its path when it is.
std::optional<std::string> previewed_video_path(const nlohmann::ordered_json& summary);
// close_preview_window: closes the preview when it exists and gives the focus back to a shown
// panel; null.
nlohmann::json cmd_close_preview_window(framework::CommandContext& ctx);
// reveal_in_finder {path}: shows the existing file or folder selected in the file manager; null.
nlohmann::json cmd_reveal_in_finder(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 5> kPreviewCommands = {{
    {"open_preview_window", framework::CommandMode::Async, &framework::command_entry<&cmd_open_preview_window>},
    {"get_preview_clip", framework::CommandMode::Async, &framework::command_entry<&cmd_get_preview_clip>},
    {"get_preview_video_url", framework::CommandMode::Async, &framework::command_entry<&cmd_get_preview_video_url>},
    {"close_preview_window", framework::CommandMode::Async, &framework::command_entry<&cmd_close_preview_window>},
    {"reveal_in_finder", framework::CommandMode::Async, &framework::command_entry<&cmd_reveal_in_finder>},
}};

}  // namespace nimbrel::app::panel
