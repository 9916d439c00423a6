#include "clipboard/collections.hpp"

#include <SQLiteCpp/Statement.h>

#include "clipboard/sql_rows.hpp"
#include "clipboard/timestamp.hpp"

namespace nimbrel::clipboard {

std::int64_t create_collection(DbState& db, const std::string& name) {
    const std::string now = now_timestamp(db.clock());
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), "INSERT INTO collections (name, created_at) VALUES (?, ?) RETURNING id");
    st.bind(1, name);
    st.bind(2, now);
    if (!st.executeStep()) throw DbError("no rows returned by a query that expected to return at least one row");
    return st.getColumn(0).getInt64();
}

std::vector<Collection> list_collections(DbState& db) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), "SELECT id, name FROM collections ORDER BY name ASC");
    std::vector<Collection> out;
    while (st.executeStep()) out.push_back(Collection{st.getColumn(0).getInt64(), st.getColumn(1).getString()});
    return out;
}

void delete_collection(DbState& db, std::int64_t id) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), "DELETE FROM collections WHERE id = ?");
    st.bind(1, id);
    st.exec();
}

void add_to_collection(DbState& db, std::int64_t clip_id, std::int64_t collection_id) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), "INSERT OR IGNORE INTO clip_collections (clip_id, collection_id) VALUES (?, ?)");
    st.bind(1, clip_id);
    st.bind(2, collection_id);
    st.exec();
}

std::vector<ClipSummary> get_collection_clips(DbState& db, std::int64_t collection_id, std::int64_t limit) {
    auto conn = db.acquire();
    // typeof() tells a picture from none without loading it (see the list query).
    SQLite::Statement st(conn.db(),
                         "SELECT c.id, c.content_type, c.text_content, typeof(c.image_data) <> 'null' AS has_image, "
                         "c.source_app, c.created_at, c.last_used_at, c.use_count, c.is_pinned FROM clips c "
                         "INNER JOIN clip_collections cc ON c.id = cc.clip_id "
                         "WHERE cc.collection_id = ? AND c.is_deleted = 0 ORDER BY c.last_used_at DESC LIMIT ?");
    st.bind(1, collection_id);
    st.bind(2, limit);
    return read_summaries(st);
}

}  // namespace nimbrel::clipboard
