#pragma once
#include <filesystem>
#include <string>
#include <system_error>

namespace nimbrel::base {

// The program's own files (the data folder, the clip database and its journal, the image cache,
// the logs, copies of a damaged settings.json) are for the user alone: folders 0700 and files
// 0600, whatever the umask.

// Creates the folder with any missing parents; the folder itself ends up without group or other
// access (parents it had to create get the usual mode). Gives the error when it cannot be created.
std::error_code make_private_folder(const std::filesystem::path& dir);

// Creates an empty file 0600 when missing and takes group and other access from an existing one.
std::error_code make_private_file(const std::filesystem::path& file);

// Takes group and other access from the folder and everything below it that this user owns,
// without following links. The insides of the folders named in skip_inside (direct children of
// root) keep their modes: their own folder is tightened and closes them off.
void tighten_private_tree(const std::filesystem::path& root, std::initializer_list<const char*> skip_inside = {});

}  // namespace nimbrel::base
