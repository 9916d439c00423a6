#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "framework/command.hpp"

namespace nimbrel::app {

// Writes one page log line: "[<target>] <message>" under the target "frontend".
void record_frontend_log(std::string_view level, std::string_view target, std::string_view message);

// Page command record_frontend_log (synchronous): keys level, target, message.
nlohmann::json cmd_record_frontend_log(framework::CommandContext& ctx);

}  // namespace nimbrel::app
