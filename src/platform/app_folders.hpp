#pragma once
#include <filesystem>
#include <optional>

#include "platform/environment.hpp"

namespace nimbrel::platform {

// The program's folders on a freedesktop system. The roaming and the local data folder are
// both $XDG_DATA_HOME/com.tarnwick.nimbrel (else ~/.local/share/com.tarnwick.nimbrel).
std::optional<std::filesystem::path> data_home(const platform::Environment& env);
std::optional<std::filesystem::path> roaming_data_folder(const platform::Environment& env);
std::optional<std::filesystem::path> local_data_folder(const platform::Environment& env);
// The temporary folder: $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temp_folder(const platform::Environment& env);
// <data folder>/logs, else <temporary folder>/nimbrel-logs.
std::filesystem::path log_folder(const platform::Environment& env);
std::optional<std::filesystem::path> config_home(const platform::Environment& env);
std::optional<std::filesystem::path> home_folder(const platform::Environment& env);

enum class UserDir { Desktop, Downloads, Documents, Videos, Pictures };
// The XDG user directory from user-dirs.dirs, else the literal name under the home folder.
std::optional<std::filesystem::path> user_dir(const platform::Environment& env, UserDir which);

}  // namespace nimbrel::platform
