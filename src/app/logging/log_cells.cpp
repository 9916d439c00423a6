#include "app/logging/log_cells.hpp"

namespace nimbrel::app {

framework::WriteOnce<std::filesystem::path>& log_dir_cell() {
    static framework::WriteOnce<std::filesystem::path> cell;
    return cell;
}

framework::WriteOnce<std::string>& app_version_cell() {
    static framework::WriteOnce<std::string> cell;
    return cell;
}

}  // namespace nimbrel::app
