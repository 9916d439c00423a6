#pragma once
#include <array>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "framework/app.hpp"
#include "framework/command.hpp"
#include "sync/sync_manager.hpp"

namespace nimbrel::sync {

inline constexpr const char* kClipsSyncedEvent = "clips-synced";

nlohmann::ordered_json cmd_get_sync_status(framework::CommandContext& ctx);
nlohmann::json cmd_setup_sync_encryption(framework::CommandContext& ctx);
nlohmann::json cmd_unlock_sync(framework::CommandContext& ctx);
nlohmann::json cmd_reset_sync_encryption(framework::CommandContext& ctx);
nlohmann::json cmd_disable_sync(framework::CommandContext& ctx);
nlohmann::ordered_json cmd_trigger_sync(framework::CommandContext& ctx);

// Key derivation takes about a second: every command that derives runs as an async task, never on
// the main thread.
inline constexpr std::array<framework::CommandRow, 6> kSyncCommands = {{
    {"get_sync_status", framework::CommandMode::Async, &framework::command_entry<&cmd_get_sync_status>},
    {"setup_sync_encryption", framework::CommandMode::Async, &framework::command_entry<&cmd_setup_sync_encryption>},
    {"unlock_sync", framework::CommandMode::Async, &framework::command_entry<&cmd_unlock_sync>},
    {"reset_sync_encryption", framework::CommandMode::Async, &framework::command_entry<&cmd_reset_sync_encryption>},
    {"disable_sync", framework::CommandMode::Async, &framework::command_entry<&cmd_disable_sync>},
    {"trigger_sync", framework::CommandMode::Async, &framework::command_entry<&cmd_trigger_sync>},
}};

// Loads the stored password of the signed-in account into the manager when sync is on; the
// start-up restore's last step and the resumption after the same account signs in again.
void load_stored_password(framework::App& app, SyncManager& manager);

// The start-up task: validates the stored session with the service, tells the pages, rebuilds
// the tracker and, when the session holds and sync is on, restores the keys.
void restore_sync_session(const std::shared_ptr<framework::App>& app);

// The background round started by each showing of the main panel.
void sync_and_notify(const std::shared_ptr<framework::App>& app);

// Set-up: builds and registers the SyncManager (with the platform's keyring), listens to the
// panel's showing and to account changes, and spawns the start-up restore.
void start_sync(framework::App& app);

}  // namespace nimbrel::sync
