#include "app/crash/orphan_processes.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/log.hpp"

namespace nimbrel::app {
namespace {

constexpr const char* kOrphanProcessesTarget = "nimbrel_lib::orphan_webkit";

bool is_webkit_helper(std::string_view image) {
    return std::find(kWebKitHelperImages.begin(), kWebKitHelperImages.end(), image) != kWebKitHelperImages.end();
}

}  // namespace

std::uint64_t kill_orphan_webkit_processes(platform::ProcessTable& table, const std::filesystem::path& profile_folder,
                                           OrphanScanCounters* counters_out) {
    OrphanScanCounters c;
    if (profile_folder.empty()) return 0;
    auto rows = table.snapshot();
    if (!rows) {
        framework::log::warn(kOrphanProcessesTarget, "[OrphanKill] process list unreadable; skipping orphan scan");
        return 0;
    }

    // This process and everything below it, found by passes until nothing is added.
    std::set<std::uint32_t> self_tree{table.own_pid()};
    for (bool added = true; added;) {
        added = false;
        for (const auto& row : *rows) {
            if (self_tree.count(row.parent_pid) != 0 && self_tree.insert(row.pid).second) added = true;
        }
    }

    std::map<std::string, std::uint32_t> breakdown;
    for (const auto& row : *rows) {
        if (!is_webkit_helper(row.image)) continue;
        ++c.candidates;
        if (self_tree.count(row.pid) != 0) {
            ++c.skipped_self_tree;
            framework::log::debug(kOrphanProcessesTarget, fmt::format("[OrphanKill] skipping pid={} (descendant of our own pid={})", row.pid,
                                            table.own_pid()));
            continue;
        }
        auto parent_image = table.image_name(row.parent_pid);
        if (parent_image && *parent_image == kOwnImage) {
            ++c.skipped_live_parent;
            framework::log::debug(kOrphanProcessesTarget, fmt::format("[OrphanKill] skipping pid={} (parent pid={} is a live nimbrel)", row.pid,
                                            row.parent_pid));
            continue;
        }
        auto use = table.uses_folder(row, profile_folder);
        if (!use) {
            ++c.failed_files;
            framework::log::debug(kOrphanProcessesTarget, fmt::format("[OrphanKill] could not read open files for pid={}: {}", row.pid, use.error()));
            continue;
        }
        if (*use) {
            if (auto ended = table.terminate(row); !ended) {
                ++c.failed_terminate;
                framework::log::warn(kOrphanProcessesTarget, fmt::format("[OrphanKill] termination failed for pid={} (parent pid={}): {}", row.pid,
                                               row.parent_pid, ended.error()));
            } else {
                ++c.killed;
                framework::log::warn(kOrphanProcessesTarget, fmt::format("[OrphanKill] terminated orphan {} pid={} (parent pid={}, not a live "
                                               "nimbrel)",
                                               row.image, row.pid, row.parent_pid));
            }
            continue;
        }
        ++c.skipped_no_match;
        ++breakdown[parent_image ? *parent_image : "<unknown>"];
        framework::log::debug(kOrphanProcessesTarget, fmt::format("[OrphanKill] skipping pid={} (holds no file below {})", row.pid,
                                        profile_folder.string()));
    }

    framework::log::warn(kOrphanProcessesTarget, fmt::format("[OrphanKill] summary: candidates={} killed={} skipped(self_tree)={} "
                                   "skipped(live_parent)={} skipped(no_match)={} failed(files)={} failed(terminate)={}",
                                   c.candidates, c.killed, c.skipped_self_tree, c.skipped_live_parent,
                                   c.skipped_no_match, c.failed_files, c.failed_terminate));
    if (!breakdown.empty()) {
        std::vector<std::pair<std::string, std::uint32_t>> entries(breakdown.begin(), breakdown.end());
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::string list;
        for (const auto& [name, count] : entries) {
            if (!list.empty()) list += ", ";
            list += name + "\xC3\x97" + std::to_string(count);
        }
        framework::log::warn(kOrphanProcessesTarget, "[OrphanKill] non-match breakdown by parent-process image: " + list);
    }
    if (counters_out != nullptr) *counters_out = c;
    return c.killed;
}

}  // namespace nimbrel::app
