#pragma once
#include <nlohmann/json_fwd.hpp>

#include "framework/command.hpp"

namespace nimbrel::clipboard {

// export_history: the export document as one JSON string.
nlohmann::json cmd_export_history(framework::CommandContext& ctx);
// export_history_to_file: writes nimbrel-export-<date>.json to Downloads (else Desktop, else the
// current folder) and answers its path.
nlohmann::json cmd_export_history_to_file(framework::CommandContext& ctx);
// import_history: json (the document); the number of clips added.
nlohmann::json cmd_import_history(framework::CommandContext& ctx);
// import_history_from_file: path; the number of clips added.
nlohmann::json cmd_import_history_from_file(framework::CommandContext& ctx);

}  // namespace nimbrel::clipboard
