#include "app/logging/log_cells.hpp"

namespace nimbrel::app {

// The crash handler reads these cells until the process is gone, static destruction included:
// they are never destroyed, or a late fault would write its record under a freed path.
framework::WriteOnce<std::filesystem::path>& log_dir_cell() {
    static auto* cell = new framework::WriteOnce<std::filesystem::path>;
    return *cell;
}

framework::WriteOnce<std::string>& app_version_cell() {
    static auto* cell = new framework::WriteOnce<std::string>;
    return *cell;
}

}  // namespace nimbrel::app
