#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "framework/command.hpp"

namespace nimbrel::capture {

// A recording the preview may load or copy: the path made canonical (links and ".." resolved)
// must lie inside the canonical recordings folder and end in ".mp4" exactly. The canonical path,
// or the error text.
base::Result<std::filesystem::path> check_recording_path(const std::filesystem::path& recordings,
                                                         const std::string& path);

// "<n> bytes" up to 1 KiB, whole KB (ties to even) up to 1 MiB, MB with one decimal above.
std::string cache_size_text(std::uint64_t bytes);
// Deletes the regular files of the folder (links and subfolders stay); the text for the user.
std::string clear_recordings_folder(const std::filesystem::path& recordings);

nlohmann::json cmd_read_recording_bytes(framework::CommandContext& ctx);
nlohmann::json cmd_copy_video_to_clipboard(framework::CommandContext& ctx);
nlohmann::json cmd_close_video_preview(framework::CommandContext& ctx);
nlohmann::json cmd_clear_recordings_cache(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 4> kRecordingsFolderCommands = {{
    {"read_recording_bytes", framework::CommandMode::Async, &framework::command_entry<&cmd_read_recording_bytes>},
    {"copy_video_to_clipboard", framework::CommandMode::Async,
     &framework::command_entry<&cmd_copy_video_to_clipboard>},
    {"close_video_preview", framework::CommandMode::Async, &framework::command_entry<&cmd_close_video_preview>},
    {"clear_recordings_cache", framework::CommandMode::Async, &framework::command_entry<&cmd_clear_recordings_cache>},
}};

}  // namespace nimbrel::capture
