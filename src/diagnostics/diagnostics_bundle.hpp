#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/environment.hpp"

namespace nimbrel::diagnostics {

// One candidate file of a folder listing; modified is the last-write time in nanoseconds since
// the Unix epoch.
struct FileEntry {
    std::filesystem::path path;
    std::int64_t modified = 0;
};

// One crash-dump candidate, with the size the listing gave.
struct DumpEntry {
    std::filesystem::path path;
    std::int64_t modified = 0;
    std::uint64_t size = 0;
};

// The archive the diagnostics upload sends, and what it holds.
struct DiagnosticsBundle {
    std::string archive;  // the whole ZIP file
    // Names (no folder) of the unsent crash records in the archive, in the order added.
    std::vector<std::string> included_crash_files;
    std::uint64_t crash_count = 0;
    std::uint64_t log_file_count = 0;
    std::uint64_t dump_count = 0;
};

// The bundle could not be completed; what() says why.
class BundleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint64_t kLogBudgetBytes = 5'242'880;
inline constexpr std::uint64_t kDumpCapBytes = 209'715'200;
inline constexpr std::uint64_t kBundleCapBytes = 262'144'000;

// The facts the system description reports.
struct SystemFacts {
    std::string timestamp;  // RFC 3339 UTC
    std::string app_version;
    std::string os;
    std::string arch;
    std::string family;
    std::string locale;  // "unknown" when none
};
// The facts of this process now, the locale from the environment.
SystemFacts current_system_facts(const platform::Environment& env);
// The eight lines of "system-info.txt".
std::string system_description(const SystemFacts& facts);

// Newest first; entries with equal times keep their order.
void sort_newest_first(std::vector<FileEntry>& entries);
void sort_minidumps_newest_first(std::vector<DumpEntry>& entries);

// A regular file named crash-*.json (at least 6 characters, case-sensitive) whose metadata can
// be read; anything else gives nothing.
std::optional<FileEntry> crash_log_filter(const std::filesystem::directory_entry& entry);
// Every entry of the folder that crash_log_filter takes, in listing order. Throws BundleError
// when the folder cannot be listed.
std::vector<FileEntry> list_crash_reports(const std::filesystem::path& folder);
// The program's crash dumps in the folder (nimbrel.exe.*.dmp, case aside), newest first; a
// folder that cannot be listed gives none.
std::vector<DumpEntry> collect_minidumps(const std::filesystem::path& folder);

// Builds the archive in memory: system-info.txt, user-report.txt (when the message is not
// blank), logs/ newest first within the log budget, crashes/ (unsent), crashes/sent-, and at
// most one dumps/ entry within its caps. Reads only; throws BundleError when the archive cannot
// be completed.
DiagnosticsBundle build_diagnostics_bundle(const std::string& message, const std::filesystem::path& log_folder,
                                           const std::filesystem::path& crash_folder,
                                           const std::optional<std::filesystem::path>& dump_folder,
                                           const SystemFacts& facts);

}  // namespace nimbrel::diagnostics
