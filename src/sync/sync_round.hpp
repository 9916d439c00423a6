#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "account/auth_manager.hpp"
#include "settings/settings.hpp"
#include "clipboard/clip_database.hpp"
#include "sync/sync_manager.hpp"

namespace nimbrel::sync {

struct SyncResult {
    std::uint32_t pushed = 0;
    std::uint32_t pulled = 0;
    std::uint32_t merged = 0;
};

// {"pushed","pulled","merged"} in that order.
nlohmann::ordered_json write_sync_result(const SyncResult& result);

// After this many failed rounds in one run, a received item no longer holds the cursor back.
inline constexpr int kItemRetryRounds = 3;

// One complete exchange with the sync service: preconditions, device id and registration, push,
// pull and merge, cursors, tombstone clean-up. Only through run_sync_exclusive.
base::Result<SyncResult> run_sync_round(SyncManager& manager, clipboard::DbState& db, account::AuthManager& auth,
                                        settings::SettingsState& settings);

// At most one round at a time: a second caller fails at once with "Sync already in-flight".
base::Result<SyncResult> run_sync_exclusive(SyncManager& manager, clipboard::DbState& db, account::AuthManager& auth,
                                            settings::SettingsState& settings);

// The computer's host name, or "Unknown".
std::string device_name();

}  // namespace nimbrel::sync
