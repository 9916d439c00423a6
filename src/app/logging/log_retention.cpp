#include "app/logging/log_retention.hpp"

#include <algorithm>
#include <vector>

#include "base/sanitize.hpp"

namespace nimbrel::app {

std::optional<OwnLogFile> is_own_log_file(const std::filesystem::directory_entry& entry) {
    std::string name = entry.path().filename().string();
    if (!base::is_valid_utf8(name)) return std::nullopt;
    if (name.rfind("nimbrel", 0) != 0 || name.find("log") == std::string::npos) return std::nullopt;
    std::error_code ec;
    auto when = entry.last_write_time(ec);
    if (ec) return std::nullopt;
    return OwnLogFile{entry.path(), when};
}

void prune_old_log_files(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<OwnLogFile> own;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (auto f = is_own_log_file(*it)) own.push_back(*f);
    }
    if (own.size() < 8) return;
    std::sort(own.begin(), own.end(), [](const OwnLogFile& a, const OwnLogFile& b) { return a.last_write > b.last_write; });
    for (std::size_t i = 7; i < own.size(); ++i) {
        std::error_code rm;
        std::filesystem::remove(own[i].path, rm);
    }
}

}  // namespace nimbrel::app
