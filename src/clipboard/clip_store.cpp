#include "clipboard/clip_store.hpp"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <thread>
#include <stdexcept>

#include "base/usable_cpus.hpp"
#include "base/uuid.hpp"
#include "clipboard/clip_insert.hpp"
#include "clipboard/clip_text_index.hpp"
#include "clipboard/content_hash.hpp"
#include "clipboard/sql_rows.hpp"
#include "clipboard/timestamp.hpp"
#include "framework/log.hpp"

namespace nimbrel::clipboard {
namespace {

constexpr const char* kRecordColumns =
    "id, content_type, text_content, image_data, content_hash, source_app, created_at, last_used_at, use_count, "
    "is_pinned";

// The list columns. has_image is read with typeof(): "image_data IS NOT NULL" would make SQLite
// load a picture's whole blob (megabytes of overflow pages) just to test it, while typeof() only
// looks at the record header. Both give 1 exactly when image_data is not NULL.
#define NIMBREL_SUMMARY_COLUMNS                                                                                     \
    "id, content_type, text_content, typeof(image_data) <> 'null' AS has_image, source_app, created_at, "           \
    "last_used_at, use_count, is_pinned"

constexpr const char* kListSql =
    "SELECT " NIMBREL_SUMMARY_COLUMNS " FROM clips WHERE is_deleted = 0 "
    "ORDER BY is_pinned DESC, last_used_at DESC LIMIT ? OFFSET ?";

// The search's LIKE statement: every clip it returns is decided by this rule, whichever way the
// rows to test were found. The id range lets a scan be split.
#define NIMBREL_SEARCH_MATCH "text_content LIKE ? ESCAPE '\\' AND is_deleted = 0 "
#define NIMBREL_SEARCH_ORDER "ORDER BY is_pinned DESC, last_used_at DESC LIMIT ?"

// A full scan reads every row: LIKE with a leading "%" can use no index, and walking the list
// index instead would add a random row look-up per clip.
constexpr const char* kSearchSql =
    "SELECT " NIMBREL_SUMMARY_COLUMNS " FROM clips NOT INDEXED "
    "WHERE id BETWEEN ? AND ? AND " NIMBREL_SEARCH_MATCH NIMBREL_SEARCH_ORDER;

// The same rule walked in list order (the list index) from the front: over every live clip, or
// over those at or before the given place in the list.
constexpr const char* kSearchInListOrderSql =
    "SELECT " NIMBREL_SUMMARY_COLUMNS " FROM clips WHERE " NIMBREL_SEARCH_MATCH NIMBREL_SEARCH_ORDER;
constexpr const char* kSearchNewestSql =
    "SELECT " NIMBREL_SUMMARY_COLUMNS " FROM clips "
    "WHERE (is_pinned, last_used_at) >= (?, ?) AND " NIMBREL_SEARCH_MATCH NIMBREL_SEARCH_ORDER;
// The place of the n-th live clip in the list (read from the list index alone).
constexpr const char* kListPlaceSql =
    "SELECT is_pinned, last_used_at FROM clips WHERE is_deleted = 0 "
    "ORDER BY is_pinned DESC, last_used_at DESC LIMIT 1 OFFSET ?";

// The same rule on the text index's candidates. The "+" keeps SQLite from walking the list
// index and testing every clip against the candidate list: the candidates are looked up by id.
constexpr const char* kSearchCandidatesSql =
    "SELECT " NIMBREL_SUMMARY_COLUMNS " FROM clips WHERE id IN (SELECT rowid FROM clips_text_index "
    "WHERE clips_text_index MATCH ? AND rowid BETWEEN ? AND ?) AND id BETWEEN ? AND ? "
    "AND text_content LIKE ? ESCAPE '\\' AND +is_deleted = 0 " NIMBREL_SEARCH_ORDER;

#undef NIMBREL_SEARCH_MATCH
#undef NIMBREL_SEARCH_ORDER
#undef NIMBREL_SUMMARY_COLUMNS

// Histories spanning fewer ids than this are searched in one statement.
constexpr std::int64_t kSplitSearchFrom = 20'000;
constexpr unsigned kMaxSearchParts = 4;
// How many of the newest clips a search tests first, as a multiple of its limit: a query that
// many clips match finds its whole answer there without reading the rest of the history.
constexpr std::int64_t kNewestWindowPerResult = 2;
constexpr std::int64_t kNewestWindowMin = 2'000;
constexpr std::int64_t kNewestWindowMax = 30'000;

using RangeSearch = std::function<std::vector<ClipSummary>(SQLite::Database&, std::int64_t, std::int64_t)>;

std::vector<ClipSummary> search_range(DbState& db, std::int64_t first, std::int64_t last, const RangeSearch& search) {
    auto conn = db.acquire();
    return search(conn.db(), first, last);
}

// Runs the search over the clips' whole id range; a long history in `parts` id ranges at once on
// pooled connections. Each part returns its own best `limit` rows; merged in list order they give
// the same rows as one statement over the whole range.
std::vector<ClipSummary> search_split(DbState& db, std::int64_t limit, unsigned parts, const RangeSearch& search) {
    std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    if (parts > 1) {
        auto conn = db.acquire();
        // Two sub-selects: each is answered from one end of the id b-tree, where a single
        // "min(id), max(id)" would scan the table.
        SQLite::Statement range(conn.db(), "SELECT (SELECT min(id) FROM clips), (SELECT max(id) FROM clips)");
        if (range.executeStep() && !range.getColumn(0).isNull()) {
            lowest = range.getColumn(0).getInt64();
            highest = range.getColumn(1).getInt64();
        } else {
            return {};
        }
    }
    if (parts == 1 || highest - lowest < kSplitSearchFrom) return search_range(db, lowest, highest, search);

    std::vector<std::future<std::vector<ClipSummary>>> futures;
    const std::int64_t span = (highest - lowest) / parts + 1;
    for (unsigned i = 0; i < parts; ++i) {
        const std::int64_t first = lowest + span * i;
        const std::int64_t last = i + 1 == parts ? highest : first + span - 1;
        futures.push_back(std::async(std::launch::async, [&db, first, last, &search] {
            return search_range(db, first, last, search);
        }));
    }
    std::vector<ClipSummary> merged;
    std::exception_ptr failure;
    for (auto& f : futures) {
        try {
            auto part = f.get();
            merged.insert(merged.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    std::stable_sort(merged.begin(), merged.end(), [](const ClipSummary& a, const ClipSummary& b) {
        if (a.is_pinned != b.is_pinned) return a.is_pinned;
        return a.last_used_at > b.last_used_at;
    });
    if (limit >= 0 && merged.size() > static_cast<std::size_t>(limit)) merged.resize(static_cast<std::size_t>(limit));
    return merged;
}

// The search on the newest `window` clips; nothing when fewer live clips exist (the window then
// holds them all).
std::optional<std::vector<ClipSummary>> search_window(SQLite::Database& conn, const std::string& pattern,
                                                      std::int64_t window, std::int64_t limit) {
    SQLite::Statement place(conn, kListPlaceSql);
    place.bind(1, window - 1);
    if (!place.executeStep()) return std::nullopt;
    SQLite::Statement st(conn, kSearchNewestSql);
    st.bind(1, place.getColumn(0).getInt64());
    st.bind(2, place.getColumn(1).getString());
    st.bind(3, pattern);
    st.bind(4, limit);
    return read_summaries(st);
}

// The search on the newest clips. Its answer is the whole answer when it fills the limit (every
// later clip comes after those in list order) or when the window holds every live clip; nothing
// otherwise. A query that matched some clips of the first window but too few gets one wider
// window, as wide as its matches so far say the limit needs, when that stays a small part of a
// long history: walking the list that far costs less than reading the whole table.
std::optional<std::vector<ClipSummary>> search_newest(SQLite::Database& conn, const std::string& pattern,
                                                      std::int64_t limit) {
    if (limit < 0) return std::nullopt;
    const std::int64_t window = std::max(kNewestWindowMin, limit * kNewestWindowPerResult);
    auto found = search_window(conn, pattern, window, limit);
    if (!found) {
        // Fewer live clips than the window: one statement over all of them.
        SQLite::Statement st(conn, kSearchInListOrderSql);
        st.bind(1, pattern);
        st.bind(2, limit);
        return read_summaries(st);
    }
    const auto matched = static_cast<std::int64_t>(found->size());
    if (matched >= limit) return found;
    if (matched == 0) return std::nullopt;
    const std::int64_t wider = window * limit / matched * 3 / 2;
    if (wider > kNewestWindowMax) return std::nullopt;
    found = search_window(conn, pattern, wider, limit);
    if (!found || static_cast<std::int64_t>(found->size()) < limit) return std::nullopt;
    return found;
}

std::optional<ClipRecord> select_one(DbState& db, const std::string& sql,
                                     const std::function<void(SQLite::Statement&)>& bind) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), sql);
    bind(st);
    if (!st.executeStep()) return std::nullopt;
    return read_clip_record(st);
}

}  // namespace

ClipRecord insert_clip(DbState& db, NewClip clip) {
    const std::string now = now_timestamp(db.clock());
    const std::string uuid = base::new_uuid_v4();

    auto conn = db.acquire();
    SQLite::Transaction tx(conn.db());
    std::int64_t id = 0;
    {
        ClipInsert insert(conn.db());
        id = insert.insert(local_clip_row(clip, uuid, now));
    }
    {
        SQLite::Statement rep(conn.db(), "INSERT INTO clip_representations (clip_id, uti, data) VALUES (?, ?, ?)");
        for (const auto& r : clip.representations) {
            rep.bind(1, id);
            rep.bind(2, r.name);
            bind_blob(rep, 3, r.data);
            rep.exec();
            rep.reset();
        }
    }
    tx.commit();

    ClipRecord record;
    record.id = id;
    record.content_type = clip.content_type;
    record.text_content = std::move(clip.text_content);
    record.image_data = std::move(clip.image_data);
    record.content_hash = std::move(clip.content_hash);
    record.source_app = std::move(clip.source_app);
    record.created_at = now;
    record.last_used_at = now;
    record.use_count = 1;
    record.is_pinned = false;
    return record;
}

std::optional<ClipRecord> find_by_hash(DbState& db, std::string_view hash) {
    return select_one(db,
                      std::string("SELECT ") + kRecordColumns + " FROM clips WHERE " + kLiveHashMatch + " LIMIT 1",
                      [&](SQLite::Statement& st) { st.bind(1, std::string(hash)); });
}

std::optional<std::int64_t> find_id_by_hash(DbState& db, std::string_view hash) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), std::string("SELECT id FROM clips WHERE ") + kLiveHashMatch + " LIMIT 1");
    st.bind(1, std::string(hash));
    if (!st.executeStep()) return std::nullopt;
    return st.getColumn(0).getInt64();
}

std::optional<ClipRecord> get_clip_by_id(DbState& db, std::int64_t id) {
    return select_one(db, std::string("SELECT ") + kRecordColumns + " FROM clips WHERE id = ?",
                      [&](SQLite::Statement& st) { st.bind(1, id); });
}

bool is_live_clip(DbState& db, std::int64_t id) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), "SELECT 1 FROM clips WHERE id = ? AND is_deleted = 0");
    st.bind(1, id);
    return st.executeStep();
}

void touch_clip(DbState& db, std::int64_t id) {
    const std::string now = now_timestamp(db.clock());
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(),
                         "UPDATE clips SET last_used_at = ?, updated_at = ?, use_count = use_count + 1 WHERE id = ?");
    st.bind(1, now);
    st.bind(2, now);
    st.bind(3, id);
    st.exec();
}

bool soft_delete_clip(DbState& db, std::int64_t id) {
    const std::string now = now_timestamp(db.clock());
    auto conn = db.acquire();
    SQLite::Transaction tx(conn.db());
    SQLite::Statement reps(conn.db(), "DELETE FROM clip_representations WHERE clip_id = ?");
    reps.bind(1, id);
    reps.exec();
    SQLite::Statement st(conn.db(), "UPDATE clips SET is_deleted = 1, updated_at = ?, image_data = NULL WHERE id = ?");
    st.bind(1, now);
    st.bind(2, id);
    int changed = st.exec();
    tx.commit();
    return changed > 0;
}

std::int64_t soft_delete_unpinned_clips(DbState& db) {
    const std::string now = now_timestamp(db.clock());
    auto conn = db.acquire();
    SQLite::Transaction tx(conn.db());
    conn->exec(
        "DELETE FROM clip_representations WHERE clip_id IN (SELECT id FROM clips WHERE is_pinned = 0 AND is_deleted = 0)");
    SQLite::Statement st(conn.db(),
                         "UPDATE clips SET is_deleted = 1, updated_at = ?, image_data = NULL "
                         "WHERE is_pinned = 0 AND is_deleted = 0");
    st.bind(1, now);
    int changed = st.exec();
    tx.commit();
    return changed;
}

namespace {

// Replaces a clip's content (the column is one of ours, never outside input) and its hash and
// drops its stored formats in the same transaction, so a later paste writes the new content, not
// the formats copied originally.
template <class BindContent>
void replace_clip_content(DbState& db, std::int64_t id, std::string_view column, const std::string& hash,
                          BindContent bind_content) {
    const std::string now = now_timestamp(db.clock());
    auto conn = db.acquire();
    SQLite::Transaction tx(conn.db());
    SQLite::Statement st(conn.db(),
                         "UPDATE clips SET " + std::string(column) + " = ?, content_hash = ?, updated_at = ? WHERE id = ?");
    bind_content(st);
    st.bind(2, hash);
    st.bind(3, now);
    st.bind(4, id);
    st.exec();
    SQLite::Statement reps(conn.db(), "DELETE FROM clip_representations WHERE clip_id = ?");
    reps.bind(1, id);
    reps.exec();
    tx.commit();
}

}  // namespace

void update_clip_image(DbState& db, std::int64_t id, const std::vector<std::uint8_t>& png) {
    replace_clip_content(db, id, "image_data", base::sha256_hex(png), [&](SQLite::Statement& st) { bind_blob(st, 1, png); });
}

bool toggle_clip_pin(DbState& db, std::int64_t id) {
    const std::string now = now_timestamp(db.clock());
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(),
                         "UPDATE clips SET is_pinned = NOT is_pinned, updated_at = ? WHERE id = ? RETURNING is_pinned");
    st.bind(1, now);
    st.bind(2, id);
    if (!st.executeStep()) throw DbError("no rows returned by a query that expected to return at least one row");
    return st.getColumn(0).getInt64() != 0;
}

void update_clip_text(DbState& db, std::int64_t id, std::string_view text) {
    replace_clip_content(db, id, "text_content", text_content_hash(text),
                         [&](SQLite::Statement& st) { st.bind(1, std::string(text)); });
}

std::int64_t delete_all_clips(DbState& db) {
    auto conn = db.acquire();
    int removed = 0;
    {
        SQLite::Transaction tx(conn.db());
        conn->exec("DELETE FROM clip_representations");
        removed = conn->exec("DELETE FROM clips");
        tx.commit();
    }
    try {
        conn->exec("VACUUM");
    } catch (const std::exception&) {
        // The rows are gone; a file that stays large until the next vacuum is no failure.
    }
    return removed;
}

std::vector<ClipSummary> list_clips(DbState& db, std::int64_t limit, std::int64_t offset) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), kListSql);
    st.bind(1, limit);
    st.bind(2, offset);
    return read_summaries(st);
}

std::string like_pattern(std::string_view query) {
    std::string out = "%";
    out.reserve(query.size() + 2);
    for (char c : query) {
        if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('%');
    return out;
}

std::vector<ClipSummary> search_clips(DbState& db, std::string_view query, std::int64_t limit, unsigned parts) {
    const std::string pattern = like_pattern(query);
    if (parts == 0) parts = std::clamp(base::usable_cpu_count(), 1u, kMaxSearchParts);
    bool indexed = false;
    {
        auto conn = db.acquire();
        if (auto found = search_newest(conn.db(), pattern, limit)) return std::move(*found);
        indexed = text_index_serves(query) && text_index_complete(conn.db());
    }
    if (indexed) {
        const std::string phrase = text_index_phrase(query);
        try {
            return search_split(db, limit, parts, [&](SQLite::Database& conn, std::int64_t first, std::int64_t last) {
                SQLite::Statement st(conn, kSearchCandidatesSql);
                st.bind(1, phrase);
                st.bind(2, first);
                st.bind(3, last);
                st.bind(4, first);
                st.bind(5, last);
                st.bind(6, pattern);
                st.bind(7, limit);
                return read_summaries(st);
            });
        } catch (const std::exception& e) {
            // The index only saves time: a damaged one must not cost the answer.
            framework::log::warn("nimbrel_lib::db", std::string("[DB] Search through the text index failed, reading every clip: ") +
                                             e.what());
        }
    }
    return search_split(db, limit, parts, [&](SQLite::Database& conn, std::int64_t first, std::int64_t last) {
        SQLite::Statement st(conn, kSearchSql);
        st.bind(1, first);
        st.bind(2, last);
        st.bind(3, pattern);
        st.bind(4, limit);
        return read_summaries(st);
    });
}

void emit_clipboard_changed(framework::EventBus& events, const ClipSummary& summary) {
    events.emit("clipboard-changed", to_ordered_json(summary));
}

}  // namespace nimbrel::clipboard
