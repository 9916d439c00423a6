#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "diagnostics/tracker.hpp"
#include "platform/clock.hpp"
#include "platform/message_box.hpp"

namespace nimbrel::app {

// The marker every start writes and every clean exit removes, and the count of consecutive
// starts that found it, both in the roaming data folder.
inline constexpr const char* kLaunchMarker = ".launch-pending";
inline constexpr const char* kCrashStreakFile = ".crash-streak";

// The browser profile of the program's web views: <local data folder>/webkit, with the website
// data in "data" and the caches in "cache" (one WebKit website data manager).
std::filesystem::path webkit_profile_folder(const std::filesystem::path& local_data_folder);

// The staged repair of the profile, as entries relative to the profile folder. WebKitGTK lays
// its profile out as: cache/ (HTTP cache WebKitCache, CacheStorage, hsts-storage.sqlite);
// data/serviceworkers (service-worker registrations and scripts); data/localstorage,
// data/databases (IndexedDB) and data/storage (per-origin local, session and IndexedDB
// storage); and the rest of data/ (cookies.sqlite, mediakeys, ...).
// Streak 1 and up: the caches and service workers.
inline constexpr std::array<std::string_view, 2> kProfileCacheEntries = {"cache", "data/serviceworkers"};
// Streak 2 and up: the web storage folders.
inline constexpr std::array<std::string_view, 3> kProfileStorageEntries = {"data/localstorage", "data/databases",
                                                                           "data/storage"};
// Streak 3 and up: all website data, cookies included (the pages' sign-in state is lost).
inline constexpr std::string_view kProfileDataEntry = "data";
// Streak 5 and up: the recovery dialog offers the repair tool.
inline constexpr std::uint32_t kRecoveryDialogStreak = 5;

// Deletes the named entries of the profile (each a path relative to it), a directory with all it
// holds, anything else (a link included) as itself; no link is followed, also not in the
// components leading to an entry. Missing entries are skipped silently; every other problem is a
// warning and the next entry is treated. Nothing happens when the profile folder is missing.
void clear_profile_entries(const std::filesystem::path& profile_folder, std::span<const std::string_view> entries,
                           std::string_view label);

// The stored streak: decimal digits with an optional "+", white space around allowed; no value
// for anything else or for a number above 4294967295.
std::optional<std::uint32_t> parse_crash_streak(std::string_view text);
void write_crash_streak(const std::filesystem::path& folder, std::uint32_t streak);

struct CrashRecoveryServices {
    platform::MessageBoxes* message_boxes = nullptr;
    const platform::Clock* clock = nullptr;
    // Ends orphaned browser helper processes working on the profile; returns how many.
    std::function<std::uint64_t(const std::filesystem::path& profile_folder)> kill_orphans;
    // Starts the repair tool and ends this process (in the program it never returns).
    std::function<void()> relaunch_in_repair_mode;
};

// Set-up's crash recovery, before the web context exists: when the previous run left its marker,
// raises the streak and repairs the profile in stages (see the entry tables), offering the repair
// tool from the fifth consecutive unclean start on; then writes the marker for this run.
// Never fails: problems are logged.
void run_crash_recovery(const std::filesystem::path& roaming_folder, const std::filesystem::path& local_folder,
                        const CrashRecoveryServices& services);

// The clean exit: the marker goes and the streak is "0".
void mark_clean_exit(const std::filesystem::path& roaming_folder);

// Takes the tracker out of its slot and shuts it down (its worker sends what it holds); events
// reported afterwards are dropped.
void flush_tracker_on_exit(diagnostics::Tracker& tracker, const platform::Clock& clock);

}  // namespace nimbrel::app
