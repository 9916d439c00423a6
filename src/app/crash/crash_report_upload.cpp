#include "app/crash/crash_report_upload.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/logging/log_cells.hpp"
#include "base/private_files.hpp"

namespace nimbrel::app {
namespace {

bool takes_part(const std::filesystem::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_regular_file(ec) || ec) return false;
    std::string name = entry.path().filename().string();
    const std::string prefix = "crash-";
    const std::string suffix = ".json";
    return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

nlohmann::json crash_event_properties(const CrashRecord& record) {
    return {{"crash_kind", record.kind},
            {"exception_code_hex", record.exception_code_hex.value_or("")},
            {"faulting_module", record.faulting_module.value_or("")},
            {"os_build", record.os_build.value_or("")},
            {"app_version", record.app_version}};
}

void upload_crash_reports(diagnostics::Tracker& tracker) {
    const std::filesystem::path* log_dir = log_dir_cell().get();
    if (log_dir == nullptr) return;
    auto crashes = *log_dir / "crashes";
    auto sent = crashes / "sent";
    std::error_code ec = base::make_private_folder(sent);

    // The listing first, then the moves, so moving never disturbs the listing.
    std::vector<std::filesystem::directory_entry> listing;
    std::filesystem::directory_iterator it(crashes, ec);
    if (ec) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        listing.push_back(*it);
    }

    std::vector<CrashRecord> records;
    for (const auto& entry : listing) {
        if (!takes_part(entry)) continue;
        auto name = entry.path().filename().string();
        std::optional<CrashRecord> record;
        if (auto bytes = read_whole(entry.path())) record = read_crash_record(*bytes);
        std::error_code move_ec;
        if (record) {
            records.push_back(std::move(*record));
            // A failed move leaves the file to be reported again at the next start.
            std::filesystem::rename(entry.path(), sent / name, move_ec);
        } else {
            std::filesystem::rename(entry.path(), sent / (name + ".bad"), move_ec);
        }
    }
    for (const auto& record : records) diagnostics::track(tracker, "native_crash", crash_event_properties(record));
}

}  // namespace nimbrel::app
