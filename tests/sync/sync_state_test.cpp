// The sync keeps its device id and cursors in a table of its own in the clip database: created
// by the sync beside the clip store's tables, the same table older releases made, and kept with
// its rows when the file already has it.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <memory>

#include "clipboard/clip_database.hpp"
#include "platform/fake/fake_clock.hpp"
#include "support/result_text.hpp"
#include "support/temp_dir.hpp"
#include "sync/sync_manager.hpp"

namespace nimbrel::sync::test {
namespace {

std::string table_sql(const std::filesystem::path& file) {
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    SQLite::Statement st(db, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'sync_state'");
    return st.executeStep() ? st.getColumn(0).getString() : std::string();
}

std::shared_ptr<clipboard::DbState> open_clip_database(const std::filesystem::path& file,
                                                       std::shared_ptr<platform::fake::FakeClock> clock) {
    return std::make_shared<clipboard::DbState>(clipboard::open_database(file, clock), clock);
}

TEST(SyncState, TheSyncCreatesItsTableAndKeepsAnExistingOne) {
    nimbrel::test::TempDir dir;
    auto clock = std::make_shared<platform::fake::FakeClock>();
    const auto file = dir.path() / "nimbrel.db";

    // The clip store's schema alone has no sync table; the sync adds the one older files hold.
    auto db = open_clip_database(file, clock);
    EXPECT_EQ(table_sql(file), "");
    EXPECT_THROW((void)sync_state_get(*db, "device_id"), std::exception);
    open_sync_state(*db);
    EXPECT_EQ(table_sql(file), "CREATE TABLE sync_state (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    EXPECT_EQ(sync_state_get(*db, "device_id"), std::nullopt);
    EXPECT_EQ(nimbrel::test::error_of(sync_state_set(*db, "device_id", "5f0c3a4e")), std::nullopt);
    EXPECT_EQ(nimbrel::test::error_of(sync_state_set(*db, "device_id", "6a1d4b5f")), std::nullopt);

    // The next launch opens the same file again: the table and its rows stay.
    db.reset();
    db = open_clip_database(file, clock);
    open_sync_state(*db);
    EXPECT_EQ(sync_state_get(*db, "device_id"), "6a1d4b5f");
    EXPECT_EQ(table_sql(file), "CREATE TABLE sync_state (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
}

}  // namespace
}  // namespace nimbrel::sync::test
