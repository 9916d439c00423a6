#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/command.hpp"
#include "framework/locked.hpp"

namespace nimbrel::update {

// The step whose failure `error` tells: the settings window names it.
inline constexpr const char* kCheckStep = "check";
inline constexpr const char* kDownloadStep = "download";

// Where the program's update stands: a check or a download running, the release offered, how
// far its download has come, whether its installer is ready, the last error and the step that
// failed with it, and the time of the last completed check. Never stored: every start begins at
// the initial record.
struct UpdateStatus {
    bool checking = false;
    bool available = false;
    bool downloading = false;
    bool downloaded = false;
    std::optional<std::string> version;
    double progress = 0.0;  // percent, 0 to 100
    std::optional<std::string> error;
    std::optional<std::int64_t> last_check_at;  // Unix seconds
    std::optional<std::string> release_notes;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    // kCheckStep or kDownloadStep while `error` is set.
    std::optional<std::string> error_step;

    bool operator==(const UpdateStatus&) const = default;
};

// The record's JSON form: the reply of get_update_status and the payload of "update-status",
// keys in the record's order (error_step, added later, last).
nlohmann::ordered_json to_json(const UpdateStatus& status);

// The update feature's managed state: the status behind its one lock, at the initial record.
struct UpdateService {
    framework::Locked<UpdateStatus> status;
};

// Installs the downloaded update and restarts the program; fails with the error text. The
// download-and-install feature registers it as managed state; without it nothing is ever
// downloaded, so nothing can be installed.
struct UpdateInstaller {
    std::function<base::Result<void>(framework::App&)> install;
};

// Shows the update in the tray: the badge, and the menu with or without the restart item. The
// tray registers it when it is set up; without a tray the status reaches the pages only.
struct UpdateTrayCalls {
    std::function<void(framework::App&, bool show_badge, bool update_ready, const std::optional<std::string>& version)>
        show;
};
// Runs the registered tray call, if any.
void show_update_in_tray(framework::App& app, bool show_badge, bool update_ready,
                         const std::optional<std::string>& version);

// A copy of the status taken under its lock.
UpdateStatus snapshot_update_status(UpdateService& service);

// "None", or "Some(" + the text quoted with its quotes, backslashes and control characters
// escaped + ")".
std::string debug_optional_text(const std::optional<std::string>& text);
// "[Update] Status: checking=.., available=.., downloading=.., downloaded=.., version=..,
// progress=..%, error=.." with the progress to one decimal.
std::string update_status_line(const UpdateStatus& status);

// Emits the status as "update-status" to every window.
void emit_update_status(framework::App& app, const UpdateStatus& status);
// Makes a change of the status known: the log line, the tray's badge and menu, and the event.
// The lock is released before any of them.
void publish_update_status(framework::App& app, UpdateService& service);

// Page command get_update_status: the current record.
nlohmann::ordered_json cmd_get_update_status(framework::CommandContext& ctx);

}  // namespace nimbrel::update
