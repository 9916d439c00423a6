#pragma once
#include <array>

#include "app/logging/frontend_log_command.hpp"
#include "framework/command.hpp"

namespace nimbrel::app {

// The application shell's page commands.
inline constexpr std::array<framework::CommandRow, 1> kShellCommands = {{
    {"record_frontend_log", framework::CommandMode::Sync, &framework::command_entry<&cmd_record_frontend_log>},
}};

}  // namespace nimbrel::app
