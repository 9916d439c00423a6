#include "clipboard/clip_database.hpp"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <fmt/format.h>

#include "clipboard/clip_text_index.hpp"
#include "framework/log.hpp"

namespace nimbrel::clipboard {
namespace {

constexpr const char* kClipDatabaseTarget = "nimbrel_lib::db";

constexpr const char* kCreateClips =
    "CREATE TABLE IF NOT EXISTS clips ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "content_type TEXT NOT NULL CHECK(content_type IN ('text', 'html', 'image', 'file_path')), "
    "text_content TEXT, "
    "image_data BLOB, "
    "content_hash TEXT NOT NULL, "
    "source_app TEXT, "
    "created_at TEXT NOT NULL, "
    "last_used_at TEXT NOT NULL, "
    "use_count INTEGER NOT NULL DEFAULT 1, "
    "is_pinned INTEGER NOT NULL DEFAULT 0)";

constexpr const char* kCreateRepresentations =
    "CREATE TABLE IF NOT EXISTS clip_representations ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "clip_id INTEGER NOT NULL REFERENCES clips(id) ON DELETE CASCADE, "
    "uti TEXT NOT NULL, "
    "data BLOB NOT NULL, "
    "UNIQUE(clip_id, uti))";

constexpr const char* kCreateCollections =
    "CREATE TABLE IF NOT EXISTS collections ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL UNIQUE, "
    "created_at TEXT NOT NULL)";

constexpr const char* kCreateClipCollections =
    "CREATE TABLE IF NOT EXISTS clip_collections ("
    "clip_id INTEGER NOT NULL REFERENCES clips(id) ON DELETE CASCADE, "
    "collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE, "
    "PRIMARY KEY (clip_id, collection_id))";

// Serves the history list and search in their order (live clips, pinned first, most recently used
// first) without reading every row: a clip's sync columns sit after its picture in the row, so a
// scan would walk the overflow pages of every image clip.
constexpr const char* kCreateListIndex =
    "CREATE INDEX IF NOT EXISTS idx_clips_live_order ON clips(is_deleted, is_pinned, last_used_at)";

void run(ConnectionPool& pool, const char* sql) {
    auto conn = pool.acquire();
    conn->exec(sql);
}

}  // namespace

std::shared_ptr<ConnectionPool> open_database(const std::filesystem::path& path,
                                              std::shared_ptr<const platform::Clock> clock, PoolOptions options) {
    auto pool = std::make_shared<ConnectionPool>(path, options, std::move(clock));

    // The auto-vacuum mode is read and set on one connection.
    int previous_mode = 0;
    {
        auto conn = pool->acquire();
        conn->exec("PRAGMA foreign_keys = ON");
        try {
            SQLite::Statement read(conn.db(), "PRAGMA auto_vacuum");
            if (read.executeStep() && read.getColumn(0).getType() == SQLITE_INTEGER) {
                previous_mode = read.getColumn(0).getInt();
            }
        } catch (const std::exception&) {
            previous_mode = 0;  // an unreadable mode counts as none
        }
        conn->exec("PRAGMA auto_vacuum = FULL");
    }

    run(*pool, kCreateClips);
    run(*pool, "DROP TRIGGER IF EXISTS clips_ai");
    run(*pool, "DROP TRIGGER IF EXISTS clips_ad");
    run(*pool, "DROP TABLE IF EXISTS clips_fts");
    run(*pool, "CREATE INDEX IF NOT EXISTS idx_clips_content_hash ON clips(content_hash)");
    run(*pool, kCreateRepresentations);
    run(*pool, "CREATE INDEX IF NOT EXISTS idx_clip_representations_clip_id ON clip_representations(clip_id)");
    run(*pool, kCreateCollections);
    run(*pool, kCreateClipCollections);

    // An existing column makes these fail; that is the expected case on every later open.
    for (const char* sql : {"ALTER TABLE clips ADD COLUMN uuid TEXT", "ALTER TABLE clips ADD COLUMN device_id TEXT DEFAULT ''",
                            "ALTER TABLE clips ADD COLUMN updated_at TEXT DEFAULT ''",
                            "ALTER TABLE clips ADD COLUMN is_deleted INTEGER NOT NULL DEFAULT 0"}) {
        auto conn = pool->acquire();
        (void)conn->tryExec(sql);
    }

    run(*pool,
        "UPDATE clips SET uuid = lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-' || "
        "lower(hex(randomblob(2))) || '-' || lower(hex(randomblob(2))) || '-' || lower(hex(randomblob(6))) "
        "WHERE uuid IS NULL OR uuid = ''");
    run(*pool, "UPDATE clips SET updated_at = last_used_at WHERE updated_at IS NULL OR updated_at = ''");

    {
        // A database that already holds two clips with one uuid opens without the unique index;
        // say so, since synchronisation matches clips by uuid.
        auto conn = pool->acquire();
        if (conn->tryExec("CREATE UNIQUE INDEX IF NOT EXISTS idx_clips_uuid ON clips(uuid)") != SQLITE_OK) {
            framework::log::warn(kClipDatabaseTarget, fmt::format("[DB] Unique index idx_clips_uuid not created, clip uuids are not "
                                              "unique (opening without it): {}",
                                              sqlite3_errmsg(conn->getHandle())));
        }
    }

    run(*pool, kCreateListIndex);

    // The search's text index: created here, filled in the background for the clips already
    // stored (start_text_index_build). Without it searches read every clip, so a failure costs
    // speed only.
    try {
        auto conn = pool->acquire();
        ensure_text_index(conn.db());
    } catch (const std::exception& e) {
        framework::log::warn(kClipDatabaseTarget, fmt::format("[DB] Text index not created (searches read every clip): {}", e.what()));
    }

    if (previous_mode != 1) {
        framework::log::info(kClipDatabaseTarget, fmt::format("[DB] Running one-time VACUUM to enable auto_vacuum (was={})", previous_mode));
        try {
            run(*pool, "VACUUM");
        } catch (const std::exception& e) {
            framework::log::warn(kClipDatabaseTarget, fmt::format("[DB] VACUUM failed (non-fatal, will retry next launch): {}", e.what()));
        }
    }
    return pool;
}

}  // namespace nimbrel::clipboard
