#pragma once
#include <array>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/command.hpp"

namespace nimbrel::diagnostics {

// The signed-in session an upload goes with. The account gives its call at set-up, so this
// folder needs no account code; without it an upload goes without a session.
struct UploadSessionCalls {
    std::function<std::optional<std::string>(framework::App&)> current_session_id;
};

// upload_diagnostics: message (optional text). Builds the diagnostics bundle and sends it to the
// maker's feedback service, announcing each stage as "diagnostics-upload-progress"; answers
// success, feedback_id, bytes_uploaded, crash_count, log_file_count and dump_count.
nlohmann::ordered_json cmd_upload_diagnostics(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 1> kDiagnosticsUploadCommands = {{
    {"upload_diagnostics", framework::CommandMode::Async, &framework::command_entry<&cmd_upload_diagnostics>},
}};

}  // namespace nimbrel::diagnostics
