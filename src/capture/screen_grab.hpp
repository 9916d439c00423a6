#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "framework/cursor_screen.hpp"
#include "capture/screenshot_data.hpp"
#include "framework/command.hpp"
#include "platform/environment.hpp"
#include "platform/screens.hpp"

namespace nimbrel::capture {

// The rectangle a grab of the monitor reads: the monitor's, or the whole virtual screen for a
// screen without size; nothing when neither has a size.
std::optional<platform::ScreenRect> monitor_rect(platform::Screens& screens, const framework::CursorScreen& screen);

// The monitor's pixels, alpha forced to 255; `taken` runs once the screen has been read (see
// Screens::grab_then). Error texts: "Failed to get screen dimensions", the grab's own error.
base::Result<platform::ScreenPixels> grab_monitor(platform::Screens& screens, const framework::CursorScreen& screen,
                                                  const std::function<void(bool read)>& taken = {});

// A monitor's grab as PNG, fast: compressed on several threads, no row filters.
std::optional<std::vector<std::uint8_t>> encode_grab_png(std::uint32_t width, std::uint32_t height,
                                                         const std::vector<std::uint8_t>& rgba);

// The monitor's pixels as PNG (grab_monitor, then encode_grab_png). Error texts: those of
// grab_monitor, "Failed to encode PNG".
base::Result<std::vector<std::uint8_t>> capture_full_screen(platform::Screens& screens, const framework::CursorScreen& screen);

// <local data folder>/screenshots-tmp, created with its parents on every call. Error texts:
// "resolve app local data dir: {error}", "create {folder}: {error}".
base::Result<std::filesystem::path> screenshots_tmp_dir(const platform::Environment& env);

// Deletes every regular file in the screenshots folder (failures ignored) and logs the count when
// at least one went; a folder that cannot be resolved is skipped.
void clean_screenshots_tmp_dir(const platform::Environment& env);

// Writes the PNG to a new "screenshot-<uuid>.png" in the screenshots folder, records it in
// ScreenshotData and deletes the file recorded before. The new path, or the error text
// ("write screenshot tempfile: {error}" or the folder's error). A poisoned record is left as it
// is, and no file is deleted.
base::Result<std::filesystem::path> save_screenshot_tempfile(const platform::Environment& env, ScreenshotData& data,
                                                             const std::vector<std::uint8_t>& png,
                                                             std::optional<std::int64_t> clip_id);

// Page commands (synchronous): the current screenshot's path ("No screenshot data" when there is
// none) and the clip id of the image in the editor (null when none). A poisoned record rejects
// with "poisoned lock: another task failed inside".
nlohmann::json cmd_get_screenshot_path(framework::CommandContext& ctx);
nlohmann::json cmd_get_editor_clip_id(framework::CommandContext& ctx);

// Gives the clipboard's commands the clip of the picture in the editor (set-up, once).
void give_screenshot_calls(framework::App& app);

}  // namespace nimbrel::capture
