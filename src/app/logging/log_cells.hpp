#pragma once
#include <filesystem>
#include <string>

#include "framework/write_once.hpp"

namespace nimbrel::app {

// Set by start-up before the crash handlers exist; read by the start-up log line, crash
// records and the crash-report upload. The first value written stays.
framework::WriteOnce<std::filesystem::path>& log_dir_cell();
framework::WriteOnce<std::string>& app_version_cell();

}  // namespace nimbrel::app
