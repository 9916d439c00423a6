#include "clipboard/clip_sync_rows.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <stdexcept>

namespace nimbrel::clipboard {
namespace {

// The columns read_row reads. The picture is no part of a sync row: selecting NULL in its place
// keeps a look-up from loading an image clip's bytes.
#define NIMBREL_SYNC_ROW_COLUMNS                                                                    \
    "id, uuid, content_type, text_content, NULL as image_data, content_hash, source_app, created_at, " \
    "updated_at, last_used_at, use_count, is_pinned, is_deleted, device_id "
#define NIMBREL_SET_SYNC_STATE \
    "UPDATE clips SET is_pinned = ?, use_count = ?, last_used_at = ?, updated_at = ?, is_deleted = ? "

constexpr const char* kChangedQuery =
    "SELECT " NIMBREL_SYNC_ROW_COLUMNS "FROM clips WHERE content_type IN ('text', 'html') AND updated_at > ?";
constexpr const char* kLookupByUuid = "SELECT " NIMBREL_SYNC_ROW_COLUMNS "FROM clips WHERE uuid = ? LIMIT 1";
constexpr const char* kLookupByHash =
    "SELECT " NIMBREL_SYNC_ROW_COLUMNS "FROM clips WHERE content_hash = ? ORDER BY is_deleted ASC LIMIT 1";
constexpr const char* kUpdateById = NIMBREL_SET_SYNC_STATE "WHERE id = ?";
constexpr const char* kUpdateByUuid = NIMBREL_SET_SYNC_STATE "WHERE uuid = ?";

#undef NIMBREL_SYNC_ROW_COLUMNS
#undef NIMBREL_SET_SYNC_STATE

std::optional<std::string> column_text(SQLite::Statement& st, int i, const char* name, bool optional) {
    auto c = st.getColumn(i);
    if (c.isNull()) {
        if (optional) return std::nullopt;
        throw std::runtime_error(fmt::format("error occurred while decoding column \"{}\": unexpected null", name));
    }
    if (!c.isText()) throw std::runtime_error(fmt::format("error occurred while decoding column \"{}\": mismatched types", name));
    return c.getString();
}

ClipSyncRow read_row(SQLite::Statement& st) {
    ClipSyncRow r;
    r.id = st.getColumn(0).getInt64();
    r.uuid = *column_text(st, 1, "uuid", false);
    r.content_type = *column_text(st, 2, "content_type", false);
    r.text_content = column_text(st, 3, "text_content", true);
    r.content_hash = *column_text(st, 5, "content_hash", false);
    r.source_app = column_text(st, 6, "source_app", true);
    r.created_at = *column_text(st, 7, "created_at", false);
    r.updated_at = *column_text(st, 8, "updated_at", false);
    r.last_used_at = *column_text(st, 9, "last_used_at", false);
    r.use_count = st.getColumn(10).getInt64();
    r.is_pinned = st.getColumn(11).getInt64() != 0;
    r.is_deleted = st.getColumn(12).getInt64() != 0;
    r.device_id = column_text(st, 13, "device_id", true).value_or("");
    return r;
}

// The values of NIMBREL_SET_SYNC_STATE, parameters 1 to 5.
void bind_state(SQLite::Statement& st, const ClipSyncState& state) {
    st.bind(1, state.is_pinned ? 1 : 0);
    st.bind(2, state.use_count);
    st.bind(3, state.last_used_at);
    st.bind(4, state.updated_at);
    st.bind(5, state.is_deleted ? 1 : 0);
}

std::optional<ClipSyncRow> lookup(SQLite::Database& conn, const char* sql, const std::string& value) {
    SQLite::Statement st(conn, sql);
    st.bind(1, value);
    if (!st.executeStep()) return std::nullopt;
    return read_row(st);
}

}  // namespace

std::vector<ClipSyncRow> clips_changed_since(DbState& db, const std::string& cursor) {
    std::vector<ClipSyncRow> rows;
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), kChangedQuery);
    st.bind(1, cursor);
    while (st.executeStep()) rows.push_back(read_row(st));
    return rows;
}

std::optional<ClipSyncRow> find_sync_row_by_uuid(SQLite::Database& conn, const std::string& uuid) {
    return lookup(conn, kLookupByUuid, uuid);
}

std::optional<ClipSyncRow> find_sync_row_by_hash(SQLite::Database& conn, const std::string& hash) {
    return lookup(conn, kLookupByHash, hash);
}

void set_clip_sync_state(SQLite::Database& conn, std::int64_t id, const ClipSyncState& state) {
    SQLite::Statement st(conn, kUpdateById);
    bind_state(st, state);
    st.bind(6, id);
    st.exec();
}

void set_clip_sync_state_by_uuid(SQLite::Database& conn, const std::string& uuid, const ClipSyncState& state) {
    SQLite::Statement st(conn, kUpdateByUuid);
    bind_state(st, state);
    st.bind(6, uuid);
    st.exec();
}

}  // namespace nimbrel::clipboard
