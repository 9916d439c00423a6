#include "clipboard/clip_text_index.hpp"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include <thread>

#include "base/sanitize.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"

namespace nimbrel::clipboard {
namespace {

constexpr const char* kClipTextIndexTarget = "nimbrel_lib::db";

// External content: the index keeps only the trigrams and reads no text back, since every
// candidate is checked against the clips table anyway. The trigram tokenizer folds case, so it
// finds at least every row that LIKE (which folds ASCII letters only) matches.
constexpr const char* kCreateIndex =
    "CREATE VIRTUAL TABLE clips_text_index USING fts5("
    "text_content, content='clips', content_rowid='id', tokenize='trigram', columnsize=0)";

// The ids of clips that existed before the index and are not indexed yet (one row, or none once
// the build is complete). The triggers leave those rows to the build: a row in the range is
// indexed by the build, every other row by the triggers, so no row is ever added twice or
// removed without having been added.
constexpr const char* kCreatePending =
    "CREATE TABLE clips_text_index_pending (first_id INTEGER NOT NULL, last_id INTEGER NOT NULL)";

#define NIMBREL_OUTSIDE_PENDING(row) \
    "NOT EXISTS (SELECT 1 FROM clips_text_index_pending WHERE " row ".id BETWEEN first_id AND last_id)"

constexpr const char* kTriggers[] = {
    "CREATE TRIGGER clips_text_index_insert AFTER INSERT ON clips WHEN " NIMBREL_OUTSIDE_PENDING("new") " BEGIN "
    "INSERT INTO clips_text_index(rowid, text_content) VALUES (new.id, new.text_content); END",

    "CREATE TRIGGER clips_text_index_delete AFTER DELETE ON clips WHEN " NIMBREL_OUTSIDE_PENDING("old") " BEGIN "
    "INSERT INTO clips_text_index(clips_text_index, rowid, text_content) VALUES ('delete', old.id, old.text_content); "
    "END",

    // Ids never change; a text that stays the same (a pin, a touch, a soft delete) costs nothing.
    "CREATE TRIGGER clips_text_index_update AFTER UPDATE OF text_content ON clips "
    "WHEN old.text_content IS NOT new.text_content AND " NIMBREL_OUTSIDE_PENDING("old") " BEGIN "
    "INSERT INTO clips_text_index(clips_text_index, rowid, text_content) VALUES ('delete', old.id, old.text_content); "
    "INSERT INTO clips_text_index(rowid, text_content) VALUES (new.id, new.text_content); END",
};

#undef NIMBREL_OUTSIDE_PENDING

bool table_exists(SQLite::Database& conn, const char* name) {
    SQLite::Statement st(conn, "SELECT 1 FROM sqlite_master WHERE name = ?");
    st.bind(1, name);
    return st.executeStep();
}

// Pause between two build transactions: what waits for the write lock gets it.
constexpr std::chrono::milliseconds kBuildPause{20};
constexpr int kBuildBatchRows = 500;

}  // namespace

void ensure_text_index(SQLite::Database& conn) {
    if (table_exists(conn, kTextIndexTable)) return;
    SQLite::Transaction tx(conn, SQLite::TransactionBehavior::IMMEDIATE);
    conn.exec(kCreateIndex);
    conn.exec(kCreatePending);
    // Each end of the id b-tree is read directly; a count would read every row.
    conn.exec(
        "INSERT INTO clips_text_index_pending (first_id, last_id) "
        "SELECT (SELECT min(id) FROM clips), (SELECT max(id) FROM clips) WHERE EXISTS (SELECT 1 FROM clips)");
    for (const char* trigger : kTriggers) conn.exec(trigger);
    tx.commit();
}

bool text_index_complete(SQLite::Database& conn) {
    if (!table_exists(conn, "clips_text_index_pending")) return false;
    SQLite::Statement st(conn, "SELECT 1 FROM clips_text_index_pending");
    return !st.executeStep();
}

bool build_text_index_batch(DbState& db, int rows) {
    auto conn = db.acquire();
    SQLite::Transaction tx(conn.db(), SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement pending(conn.db(), "SELECT first_id, last_id FROM clips_text_index_pending");
    if (!pending.executeStep()) return false;
    const std::int64_t first = pending.getColumn(0).getInt64();
    const std::int64_t last = pending.getColumn(1).getInt64();
    pending.reset();
    const std::int64_t batch_last = std::min(last, first + rows - 1);
    SQLite::Statement add(conn.db(),
                          "INSERT INTO clips_text_index(rowid, text_content) "
                          "SELECT id, text_content FROM clips WHERE id BETWEEN ? AND ?");
    add.bind(1, first);
    add.bind(2, batch_last);
    add.exec();
    const bool more = batch_last < last;
    if (more) {
        SQLite::Statement move(conn.db(), "UPDATE clips_text_index_pending SET first_id = ?");
        move.bind(1, batch_last + 1);
        move.exec();
    } else {
        conn->exec("DELETE FROM clips_text_index_pending");
    }
    tx.commit();
    return more;
}

void start_text_index_build(std::shared_ptr<DbState> db, std::chrono::milliseconds delay) {
    {
        auto conn = db->acquire();
        if (text_index_complete(conn.db())) return;
    }
    framework::spawn_named_thread("text-index", [db = std::move(db), delay] {
        std::this_thread::sleep_for(delay);
        const auto begin = std::chrono::steady_clock::now();
        framework::log::info(kClipTextIndexTarget, "[DB] Building the text index of the clips");
        try {
            while (build_text_index_batch(*db, kBuildBatchRows)) std::this_thread::sleep_for(kBuildPause);
        } catch (const std::exception& e) {
            framework::log::warn(kClipTextIndexTarget, fmt::format("[DB] Text index build stopped (searches read every clip until "
                                              "the next start): {}",
                                              e.what()));
            return;
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
        framework::log::info(kClipTextIndexTarget, fmt::format("[DB] Text index complete in {} ms", ms));
    });
}

bool text_index_serves(std::string_view query) {
    if (query.find('\0') != std::string_view::npos || !base::is_valid_utf8(query)) return false;
    std::size_t characters = 0;
    for (char c : query) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    }
    return characters >= 3;
}

std::string text_index_phrase(std::string_view query) {
    std::string out = "\"";
    out.reserve(query.size() + 2);
    for (char c : query) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace nimbrel::clipboard
