#pragma once
#include <array>
#include <nlohmann/json.hpp>

#include "framework/command.hpp"
#include "framework/command_context.hpp"

namespace nimbrel::diagnostics {

// upload_diagnostics: message (optional text). Builds the diagnostics bundle and sends it to the
// maker's feedback service, announcing each stage as "diagnostics-upload-progress"; answers
// success, feedback_id, bytes_uploaded, crash_count, log_file_count and dump_count.
nlohmann::ordered_json cmd_upload_diagnostics(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 1> kDiagnosticsUploadCommands = {{
    {"upload_diagnostics", framework::CommandMode::Async, &framework::command_entry<&cmd_upload_diagnostics>},
}};

}  // namespace nimbrel::diagnostics
