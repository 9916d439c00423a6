#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>

#include "framework/command.hpp"
#include "update/update_status.hpp"

namespace nimbrel::update {

// check_update: {"available", "version"}, or the check's error text.
nlohmann::ordered_json cmd_check_update(framework::CommandContext& ctx);
// download_update: true once the installer is ready, or the error text.
nlohmann::json cmd_download_update(framework::CommandContext& ctx);
// install_update: null (the program then ends), or the error text.
nlohmann::json cmd_install_update(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 4> kUpdateCommands = {{
    {"get_update_status", framework::CommandMode::Async, &framework::command_entry<&cmd_get_update_status>},
    {"check_update", framework::CommandMode::Async, &framework::command_entry<&cmd_check_update>},
    {"download_update", framework::CommandMode::Async, &framework::command_entry<&cmd_download_update>},
    {"install_update", framework::CommandMode::Async, &framework::command_entry<&cmd_install_update>},
}};

}  // namespace nimbrel::update
