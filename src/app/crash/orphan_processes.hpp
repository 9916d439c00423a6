#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/process_table.hpp"

namespace nimbrel::app {

// The helper programs WebKitGTK runs a view's engine in.
inline constexpr std::array<std::string_view, 3> kWebKitHelperImages = {"WebKitWebProcess", "WebKitNetworkProcess",
                                                                        "WebKitGPUProcess"};
// This program's executable name.
inline constexpr std::string_view kOwnImage = "nimbrel";

struct OrphanScanCounters {
    std::uint64_t candidates = 0;
    std::uint64_t killed = 0;
    std::uint64_t skipped_self_tree = 0;
    std::uint64_t skipped_live_parent = 0;
    std::uint64_t skipped_no_match = 0;
    std::uint64_t failed_files = 0;
    std::uint64_t failed_terminate = 0;
};

// Ends the WebKit helper processes an earlier run of the program left behind on its browser
// profile. A helper counts as such an orphan when it is not this process or one of its
// descendants, its parent is not a running nimbrel, and it holds a file below the profile folder
// open or mapped. (The helpers' command lines name no folder on Linux; the files they hold do.)
// Returns the number ended; never fails, logs what it met. An empty folder path scans nothing.
std::uint64_t kill_orphan_webkit_processes(platform::ProcessTable& table, const std::filesystem::path& profile_folder,
                                           OrphanScanCounters* counters = nullptr);

}  // namespace nimbrel::app
