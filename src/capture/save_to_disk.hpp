#pragma once
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>

#include "settings/settings.hpp"
#include "framework/app.hpp"
#include "framework/command.hpp"

// Saving edited pictures and recordings to a file the user picks in the native save dialog, and
// remembering the folder of the last save for the next dialog.
namespace nimbrel::capture {

enum class SaveKind { Image, Video };

// The dialog's one filter: the extension of the suggested name (lower case) or png / mp4, and its
// name ("PNG image", "MOV video").
struct SaveFilter {
    std::string extension;
    std::string name;
    bool operator==(const SaveFilter&) const = default;
};
SaveFilter save_filter_for(const std::string& default_name, SaveKind kind);

// Where the dialog starts: the remembered folder when it still exists, else Pictures (images) or
// Videos (videos), else Desktop, else the home folder, else nowhere.
std::optional<std::filesystem::path> save_start_folder(const platform::Environment& env,
                                                       const std::optional<std::string>& last_save_dir, SaveKind kind);

// A chosen path, nothing (cancelled) or an error text.
struct Cancelled {};
using PickResult = std::variant<std::filesystem::path, Cancelled, std::string>;

// Opens the save dialog over the window of the label and calls done once with the answer (on the
// main thread). Counts the open dialog in the panel's flags while it is open and stamps the
// close time when it answers.
void pick_save_path(framework::App& app, const std::string& window_label, const std::string& default_name,
                    SaveKind kind, std::function<void(PickResult)> done);

// Remembers the saved file's folder in the settings; writes settings.json only when it changed.
// Failures are logged.
void persist_last_save_dir(framework::App& app, const std::filesystem::path& saved_path);

// save_image_to_disk {data, defaultName}: the saved path or null when cancelled.
nlohmann::json cmd_save_image_to_disk(framework::CommandContext& ctx);
// save_video_to_disk {sourcePath, defaultName}: copies a recording or a file clip's video; the
// saved path or null when cancelled.
nlohmann::json cmd_save_video_to_disk(framework::CommandContext& ctx);

}  // namespace nimbrel::capture
