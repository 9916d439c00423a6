#pragma once
#include <filesystem>
#include <optional>

namespace nimbrel::app {

struct OwnLogFile {
    std::filesystem::path path;
    std::filesystem::file_time_type last_write;
};

// The retention filter: a name that is valid UTF-8, starts with "nimbrel" and contains "log".
std::optional<OwnLogFile> is_own_log_file(const std::filesystem::directory_entry& entry);

// When 8 or more own log files exist, keeps the 7 most recently written and deletes the rest.
// Listing and deletion failures are ignored.
void prune_old_log_files(const std::filesystem::path& folder);

}  // namespace nimbrel::app
