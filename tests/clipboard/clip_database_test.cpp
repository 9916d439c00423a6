#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <set>

#include "clipboard/clip_database.hpp"
#include "clipboard/clip_store.hpp"
#include "store_test_support.hpp"

namespace nimbrel::clipboard {
namespace {

using test::LogCapture;
using test::sqlite3_cli;
using test::TempDir;
using test::TestDb;

std::int64_t count(DbState& db, const std::string& sql) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), sql);
    st.executeStep();
    return st.getColumn(0).getInt64();
}

TEST(ClipDatabase, NewFolderGetsTheSchemaAndOneVacuum) {
    LogCapture logs;
    TestDb t;
    EXPECT_TRUE(std::filesystem::exists(t.path()));
    EXPECT_EQ(sqlite3_cli(t.path(), "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              "clip_collections\nclip_representations\nclips\nclips_text_index\nclips_text_index_config\n"
              "clips_text_index_data\nclips_text_index_idx\nclips_text_index_pending\ncollections\n");
    std::string indexes = sqlite3_cli(t.path(), "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
    for (const char* name : {"idx_clip_representations_clip_id\n", "idx_clips_content_hash\n", "idx_clips_uuid\n"}) {
        EXPECT_NE(indexes.find(name), std::string::npos) << name << " missing from\n" << indexes;
    }
    EXPECT_EQ(sqlite3_cli(t.path(), "SELECT sql FROM sqlite_schema WHERE name = 'idx_clips_uuid'"),
              "CREATE UNIQUE INDEX idx_clips_uuid ON clips(uuid)\n");
    EXPECT_EQ(sqlite3_cli(t.path(), "SELECT group_concat(name, ',') FROM pragma_table_info('clips')"),
              "id,content_type,text_content,image_data,content_hash,source_app,created_at,last_used_at,use_count,"
              "is_pinned,uuid,device_id,updated_at,is_deleted\n");
    EXPECT_EQ(sqlite3_cli(t.path(), "PRAGMA auto_vacuum"), "1\n");

    auto vacuum = logs.matching("one-time VACUUM");
    ASSERT_EQ(vacuum.size(), 1u);
    EXPECT_EQ(vacuum[0].message, "[DB] Running one-time VACUUM to enable auto_vacuum (was=0)");
    EXPECT_EQ(vacuum[0].target, "nimbrel_lib::db");
    EXPECT_EQ(vacuum[0].level, framework::log::Level::Info);

    // The second launch finds auto-vacuum on and the columns present (the ALTERs fail quietly).
    t.reopen();
    EXPECT_EQ(logs.matching("one-time VACUUM").size(), 1u);
    EXPECT_TRUE(logs.matching("idx_clips_uuid").empty());
}

TEST(ClipDatabase, LegacyFileIsMigrated) {
    TempDir dir;
    auto path = dir / "nimbrel.db";
    {
        SQLite::Database legacy(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        legacy.exec(
            "CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, content_type TEXT NOT NULL CHECK(content_type IN "
            "('text', 'html', 'image', 'file_path')), text_content TEXT, image_data BLOB, content_hash TEXT NOT NULL, "
            "source_app TEXT, created_at TEXT NOT NULL, last_used_at TEXT NOT NULL, use_count INTEGER NOT NULL DEFAULT 1, "
            "is_pinned INTEGER NOT NULL DEFAULT 0);"
            "CREATE VIRTUAL TABLE clips_fts USING fts5(text_content, content='clips', content_rowid='id');"
            "CREATE TRIGGER clips_ai AFTER INSERT ON clips BEGIN INSERT INTO clips_fts(rowid, text_content) VALUES "
            "(new.id, new.text_content); END;"
            "CREATE TRIGGER clips_ad AFTER DELETE ON clips BEGIN INSERT INTO clips_fts(clips_fts, rowid, text_content) "
            "VALUES('delete', old.id, old.text_content); END;"
            "INSERT INTO clips (content_type, text_content, content_hash, created_at, last_used_at) VALUES "
            "('text', 'one', 'h1', '2024-01-01T00:00:00+00:00', '2024-02-01T00:00:00+00:00'),"
            "('text', 'two', 'h2', '2024-01-02T00:00:00+00:00', '2024-02-02T00:00:00+00:00');");
    }
    LogCapture logs;
    auto clock = std::make_shared<platform::fake::FakeClock>();
    DbState db(open_database(path, clock), clock);

    EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'clips_fts%' OR name IN ('clips_ai', 'clips_ad')"), 0);
    auto conn = db.acquire();
    SQLite::Statement rows(conn.db(), "SELECT uuid, device_id, updated_at, last_used_at, is_deleted FROM clips ORDER BY id");
    std::set<std::string> uuids;
    while (rows.executeStep()) {
        std::string uuid = rows.getColumn(0).getString();
        EXPECT_EQ(uuid.size(), 36u);
        for (std::size_t i = 0; i < uuid.size(); ++i) {
            char c = uuid[i];
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                EXPECT_EQ(c, '-') << uuid;
            } else {
                EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << uuid;
            }
        }
        uuids.insert(uuid);
        EXPECT_EQ(rows.getColumn(1).getString(), "");
        EXPECT_EQ(rows.getColumn(2).getString(), rows.getColumn(3).getString()) << "updated_at takes last_used_at";
        EXPECT_EQ(rows.getColumn(4).getInt(), 0);
    }
    EXPECT_EQ(uuids.size(), 2u);
    EXPECT_EQ(logs.matching("one-time VACUUM to enable auto_vacuum (was=0)").size(), 1u);
}

TEST(ClipDatabase, DuplicateUuidsOpenWithoutTheUniqueIndexAndSaySo) {
    TestDb t;
    {
        auto conn = t.db->acquire();
        conn->exec("DROP INDEX idx_clips_uuid");
        conn->exec("INSERT INTO clips (content_type, content_hash, created_at, last_used_at, uuid) VALUES "
                   "('text', 'a', 't', 't', 'same'), ('text', 'b', 't', 't', 'same')");
    }
    LogCapture logs;
    ASSERT_NO_THROW(t.reopen());
    EXPECT_EQ(count(*t, "SELECT count(*) FROM sqlite_schema WHERE name = 'idx_clips_uuid'"), 0);
    auto warns = logs.matching("idx_clips_uuid");
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0].level, framework::log::Level::Warn);
    EXPECT_EQ(warns[0].target, "nimbrel_lib::db");
    EXPECT_NE(warns[0].message.find("UNIQUE constraint failed"), std::string::npos) << warns[0].message;
}

TEST(ClipDatabase, DeletingAClipCascadesToItsFormatsAndMemberships) {
    TestDb t;
    NewClip clip;
    clip.text_content = "x";
    clip.content_hash = "h";
    clip.representations = {{"text/plain", {1}}, {"text/html", {2}}};
    auto id = insert_clip(*t, clip).id;
    auto other = insert_clip(*t, NewClip{ContentType::Text, "y", std::nullopt, "h2", std::nullopt, {{"a", {1}}}}).id;
    {
        auto conn = t.db->acquire();
        conn->exec("INSERT INTO collections (name, created_at) VALUES ('c', 't')");
        conn->exec("INSERT INTO clip_collections VALUES (" + std::to_string(id) + ", 1), (" + std::to_string(other) + ", 1)");
        conn->exec("DELETE FROM clips WHERE id = " + std::to_string(id));
    }
    EXPECT_EQ(count(*t, "SELECT count(*) FROM clip_representations WHERE clip_id = " + std::to_string(id)), 0);
    EXPECT_EQ(count(*t, "SELECT count(*) FROM clip_collections WHERE clip_id = " + std::to_string(id)), 0);
    EXPECT_EQ(count(*t, "SELECT count(*) FROM clip_representations"), 1) << "another clip's rows stay";
    {
        auto conn = t.db->acquire();
        conn->exec("DELETE FROM collections");
    }
    EXPECT_EQ(count(*t, "SELECT count(*) FROM clip_collections"), 0);
}

// Makes every file write of this process fail as on a full disk, for the guard's life.
class DiskFull {
public:
    DiskFull() {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = saved_;
        tiny.rlim_cur = 1;
        ::setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~DiskFull() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST(ClipDatabase, AFailedVacuumIsLoggedAndTriedAgainNextLaunch) {
    TestDb t;
    insert_clip(*t, NewClip{ContentType::Text, std::string(10000, 'x'), std::nullopt, "h", std::nullopt, {}});
    {
        auto conn = t.db->acquire();
        conn->exec("PRAGMA auto_vacuum = NONE");
        conn->exec("VACUUM");
    }
    t.db.reset();
    LogCapture logs;
    {
        // The schema is current, so only VACUUM has anything to write.
        DiskFull full;
        ASSERT_NO_THROW((void)open_database(t.path(), t.clock));
    }
    auto failed = logs.matching("[DB] VACUUM failed (non-fatal, will retry next launch): ");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, framework::log::Level::Warn);
    EXPECT_EQ(logs.matching("(was=0)").size(), 1u);

    t.reopen();
    EXPECT_EQ(logs.matching("(was=0)").size(), 2u) << "the next launch tries again";
    EXPECT_EQ(sqlite3_cli(t.path(), "PRAGMA auto_vacuum"), "1\n");
    t.reopen();
    EXPECT_EQ(logs.matching("one-time VACUUM").size(), 2u) << "and then no more";
}

TEST(ClipDatabase, RefusesAnUnknownContentType) {
    TestDb t;
    auto conn = t.db->acquire();
    EXPECT_THROW(conn->exec("INSERT INTO clips (content_type, content_hash, created_at, last_used_at) VALUES "
                            "('rtf', 'h', 't', 't')"),
                 SQLite::Exception);
}

TEST(ClipDatabase, AnUnopenableFileIsAnError) {
    TempDir dir;
    auto clock = std::make_shared<platform::fake::FakeClock>();
    EXPECT_THROW(open_database(dir / "no-such-folder" / "nimbrel.db", clock), std::runtime_error);
}

}  // namespace
}  // namespace nimbrel::clipboard
