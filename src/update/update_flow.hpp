#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/locked.hpp"
#include "update/updater.hpp"
#include "update/update_status.hpp"

// Self-update: the check, the download with its verification, the install and the schedule.
namespace nimbrel::update {

// The release the last check offered and its verified installer, each behind its own lock.
struct PendingUpdate {
    framework::Locked<std::optional<std::vector<std::uint8_t>>> installer;
    framework::Locked<std::optional<Release>> update;
};

// What the update feature takes from the rest of the program; made by start_updates, replaced
// by tests.
struct UpdateConfig {
    std::string service_base;
    std::string current_version;
    UpdaterSettings updater;
    std::function<std::string()> client_id;
    std::function<std::optional<std::string>()> session_id;
    // Where the installer's private folder is made (the local data folder).
    std::filesystem::path install_folder_parent;
    // The installer's arguments after its path.
    std::vector<std::string> installer_args;
    // Gives up the single instance before the installer starts.
    std::function<void()> release_instance;
};

inline constexpr const char* kPlatform = "linux-x64";
inline constexpr const char* kChannel = "stable";
// The application id and the build time the check reports.
inline constexpr const char* kUpdateAppId = "{6F1C2B7A-3D4E-4A59-9B8C-7E2D1F0A5C43}";
inline constexpr const char* kUpdateBuildTime = "1765843200";

// Every byte but letters, digits and "-._~" as %XX (upper-case hex).
std::string percent_encode(std::string_view text);
// The check's address for these values.
std::string check_url(const std::string& service_base, const std::string& version, const std::string& client_id);
// The check's headers in their order; the Cookie only with a session.
std::vector<net::Header> check_headers(const std::string& client_id, const std::string& version,
                                       const std::string& request_id, std::int64_t timestamp,
                                       const std::optional<std::string>& session_id);

struct CheckResult {
    bool available = false;
    std::optional<std::string> version;
};
// A check's result or its error text.
using CheckReply = base::Result<CheckResult>;

CheckReply check_for_updates(framework::App& app);
// Succeeds when the installer is ready; fails with the error text.
base::Result<void> download_pending_update(framework::App& app);
void record_download_progress(framework::App& app, UpdateService& service, double progress, std::uint64_t count,
                              std::optional<std::uint64_t> total);
// Writes and starts the installer, then ends the program through the clean exit with code 0.
// Fails with the error text when it cannot.
base::Result<void> install_downloaded_update(framework::App& app);

// One silent pass: check, refuse a lower version, download.
void check_and_download_update(framework::App& app);

inline constexpr std::chrono::seconds kScheduleStartDelay{10};
inline constexpr std::chrono::seconds kSchedulePeriod{1800};
// The schedule's timing on the given clock: the initial pass after the start delay, then a pass
// at every period counted from just after the initial one (a tick missed during a pass comes at
// once). Runs while keep_going answers true.
void run_schedule_loop(platform::Clock& clock, const std::function<void(bool initial)>& pass,
                       const std::function<bool()>& keep_going);
// Installer folders older than this are swept at the schedule's first pass.
inline constexpr std::chrono::hours kStaleInstallerAge{24};
// Removes old installer folders from the data folder (logged when any were removed).
void remove_stale_installers(framework::App& app);
// The schedule for the program's life, on the thread "update-schedule".
void run_update_schedule(const std::shared_ptr<framework::App>& app);

// Set-up's update step: the pending-update slots, the configuration, the installer the tray
// uses, then the schedule.
void start_updates(framework::App& app, const std::string& service_base);

}  // namespace nimbrel::update
