#pragma once
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/clip_database.hpp"

// The clips table as synchronisation reads and merges it: rows with their uuid, device and
// change time, never their pictures. The pull runs these on the connection and inside the
// transaction it holds; each function throws the database error.
namespace nimbrel::clipboard {

struct ClipSyncRow {
    std::int64_t id = 0;
    std::string uuid;
    std::string content_type;
    std::optional<std::string> text_content;
    std::string content_hash;
    std::optional<std::string> source_app;
    std::string created_at;
    std::string updated_at;
    std::string last_used_at;
    std::int64_t use_count = 0;
    bool is_pinned = false;
    bool is_deleted = false;
    std::string device_id;
};

// The use of a clip that devices merge.
struct ClipSyncState {
    bool is_pinned = false;
    std::int64_t use_count = 0;
    std::string last_used_at;
    std::string updated_at;
    bool is_deleted = false;
};

// Text and html clips, tombstones included, changed after the cursor (updated_at > cursor).
std::vector<ClipSyncRow> clips_changed_since(DbState& db, const std::string& cursor);

// The clip with the uuid, tombstone or not.
std::optional<ClipSyncRow> find_sync_row_by_uuid(SQLite::Database& conn, const std::string& uuid);
// A clip with the content hash, a live one before a tombstone.
std::optional<ClipSyncRow> find_sync_row_by_hash(SQLite::Database& conn, const std::string& hash);

// Sets the merged use of the clip with the id, or of the one with the uuid; an unknown one is no
// error.
void set_clip_sync_state(SQLite::Database& conn, std::int64_t id, const ClipSyncState& state);
void set_clip_sync_state_by_uuid(SQLite::Database& conn, const std::string& uuid, const ClipSyncState& state);

}  // namespace nimbrel::clipboard
