#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/message_box.hpp"
#include "platform/processes.hpp"
#include "platform/single_instance.hpp"

namespace nimbrel::app {

// Given by a process that starts the repair tool for itself: the repair process waits for that
// process to end first ("--repair-wait-pid=<id>").
inline constexpr const char* kRepairWaitSwitch = "--repair-wait-pid=";
inline constexpr std::chrono::milliseconds kRepairWaitLimit{5000};

struct RepairServices {
    platform::MessageBoxes* message_boxes = nullptr;
    const platform::Clock* clock = nullptr;
    const platform::Environment* env = nullptr;
    // Asked whether an instance runs; null when there is none to ask.
    platform::SingleInstance* single_instance = nullptr;
    std::function<std::uint64_t(const std::filesystem::path& profile_folder)> kill_orphans;
    // Waits until the process has ended, at most the given time; true when it ended.
    std::function<bool(std::uint32_t pid, std::chrono::milliseconds limit)> wait_for_exit;
    // The home folder of the user running the program, from the user database.
    std::function<std::optional<std::filesystem::path>()> own_home;
};

// The data folder repair mode works on: $XDG_DATA_HOME, else $HOME/.local/share, else the
// running user's own home from the user database, joined with the application identifier.
std::optional<std::filesystem::path> repair_data_folder(const platform::Environment& env,
                                                        const std::function<std::optional<std::filesystem::path>()>& own_home);

// Copies the database with SQLite's online backup to "<name>.bak-YYYYMMDD-HHMMSS" beside it (UTC
// time of `now_seconds`), adding "-2", "-3", ... so an earlier backup is never overwritten, and
// keeps the copy only when PRAGMA integrity_check answers "ok". Returns the backup's path, or the
// error text.
base::Result<std::filesystem::path> backup_database(const std::filesystem::path& database, std::int64_t now_seconds);

// The repair tool: unless an instance runs (then it says so and changes nothing), and once the
// user confirms, it ends orphaned helpers, backs the clip database up, deletes the browser
// profile and the crash-recovery markers, and shows the result. Returns the exit code (0).
int run_repair_mode(const std::vector<std::string>& args, const RepairServices& services);

// The result text: header, the backup piece (with the home folder shown as "~"), the partial
// note, the footer.
std::string repair_result_text(const std::optional<std::filesystem::path>& backup, bool partial,
                               const std::optional<std::filesystem::path>& home);

// Starts the repair tool for this process: gives up the single-instance socket first, then starts
// `executable --repair --repair-wait-pid=<own pid>` detached. False when it could not start.
bool start_repair_process(platform::SingleInstance* single_instance, platform::Processes& processes,
                          const std::optional<std::string>& executable, std::uint32_t own_pid);

// Where the program's relaunch comes from: set once by the application with what it needs.
void set_repair_relauncher(std::function<void()> relauncher);
// Starts the repair tool and ends this process with exit code 0.
[[noreturn]] void relaunch_in_repair_mode();

// The running program's own executable (/proc/self/exe); none when it cannot be read.
std::optional<std::string> own_executable_path();
// The running user's home folder from the user database.
std::optional<std::filesystem::path> own_home_from_user_database();

}  // namespace nimbrel::app
