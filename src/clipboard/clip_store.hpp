#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/clip_database.hpp"
#include "clipboard/clip_records.hpp"
#include "framework/event_bus.hpp"

// The clip store: the operations on the clips table that the capture path, the history commands,
// the image cache, import and synchronisation share. Every function runs on a connection of the
// pool in DbState and throws std::runtime_error (SQLite::Exception or DbError) whose what() is
// the database's text; times come from DbState's clock.
namespace nimbrel::clipboard {

// Stores the clip and its raw formats in one transaction (all or nothing) with a new uuid,
// device_id '', use_count 1, not pinned, and created_at = last_used_at = updated_at = now.
// Returns the stored record without reading it back.
ClipRecord insert_clip(DbState& db, NewClip clip);

// The condition of a live clip with the content hash bound to its one parameter. The "+" keeps
// SQLite from choosing the list-order index (is_deleted first) over the hash index, which would
// scan every live clip for each look-up.
inline constexpr const char* kLiveHashMatch = "content_hash = ? AND +is_deleted = 0";

// A live clip whose content_hash equals the text exactly (tombstones never match).
std::optional<ClipRecord> find_by_hash(DbState& db, std::string_view hash);
// The id of that clip, for callers that only test for it: the row's picture is not read.
std::optional<std::int64_t> find_id_by_hash(DbState& db, std::string_view hash);

// The clip with the id, tombstone or not.
std::optional<ClipRecord> get_clip_by_id(DbState& db, std::int64_t id);

// True when a clip with the id exists and is not a tombstone.
bool is_live_clip(DbState& db, std::int64_t id);

// Marks the clip as used now: last_used_at = updated_at = now, use_count + 1. An unknown id is no
// error.
void touch_clip(DbState& db, std::int64_t id);

// Soft delete: the row stays as a tombstone (is_deleted = 1, updated_at = now) so that the
// deletion reaches other devices. In the same transaction its picture and raw formats are erased,
// since nothing may paste or show a deleted clip's content any more; uuid, content_hash,
// text_content, source_app and the times stay, because the deletion's sync push still hashes and
// encrypts the text. Returns whether a row had the id.
bool soft_delete_clip(DbState& db, std::int64_t id);

// The same for every live unpinned clip; pinned clips stay. Returns the number of clips deleted.
std::int64_t soft_delete_unpinned_clips(DbState& db);

// Replaces a clip's picture after an edit: image_data, content_hash (plain SHA-256 of the bytes,
// no type prefix) and updated_at = now. The clip's stored raw formats are removed in the same
// transaction, so that a later paste writes the edited picture instead of the old one. An unknown
// id is no error.
void update_clip_image(DbState& db, std::int64_t id, const std::vector<std::uint8_t>& png);

// Flips a clip's pin (updated_at = now) and returns the new state. Throws DbError with the
// row-not-found text when no row has the id.
bool toggle_clip_pin(DbState& db, std::int64_t id);

// Replaces a clip's text after an edit: text_content, content_hash (the text rule, whatever the
// clip's type) and updated_at = now. Its captured raw formats are removed in the same transaction:
// they hold the text before the edit, and a later paste must write the edited text. An unknown id
// is no error.
void update_clip_text(DbState& db, std::int64_t id, std::string_view text);

// Removes every clip and every raw format, pinned and tombstones included, in one transaction,
// then compacts the file (a failing VACUUM is ignored). Returns the number of clips removed.
std::int64_t delete_all_clips(DbState& db);

// Live clips, pinned first, then most recently used first. A negative limit means no limit.
std::vector<ClipSummary> list_clips(DbState& db, std::int64_t limit, std::int64_t offset);

// The LIKE pattern that matches the query literally anywhere in a text: backslash, "%" and "_"
// are escaped with a backslash and the result is wrapped in "%".
std::string like_pattern(std::string_view query);

// Live clips whose text_content contains the query (ASCII letters match regardless of case),
// in list order. A long history is scanned in up to `parts` id ranges at once on pooled
// connections (0: as many as the processor has cores, at most 4; 1: one statement).
std::vector<ClipSummary> search_clips(DbState& db, std::string_view query, std::int64_t limit, unsigned parts = 0);

// Announces a new clip to every window with the event "clipboard-changed".
void emit_clipboard_changed(framework::EventBus& events, const ClipSummary& summary);

}  // namespace nimbrel::clipboard
