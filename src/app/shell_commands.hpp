#pragma once
#include <array>

#include "app/crash/frontend_crash.hpp"
#include "app/logging/frontend_log_command.hpp"
#include "framework/command.hpp"

namespace nimbrel::app {

// The application shell's page commands.
inline constexpr std::array<framework::CommandRow, 2> kShellCommands = {{
    {"record_frontend_log", framework::CommandMode::Sync, &framework::command_entry<&cmd_record_frontend_log>},
    {"record_frontend_crash", framework::CommandMode::Sync, &framework::command_entry<&cmd_record_frontend_crash>},
}};

}  // namespace nimbrel::app
