// A round stores what it pulls in a few transactions, not one commit per statement, and a failing
// item neither loses the rest of its page nor lets the sync cursor move.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "sync_fixture.hpp"

namespace nimbrel::sync::test {
namespace {

using nlohmann::json;

// A plain (not encrypted) received item; uuids have the shape of real ones.
json received_item(int n, const std::string& text) {
    return json{{"uuid", fmt::format("7e3a1c00-0000-4000-8000-{:012d}", n)},
                {"content_type", "text"},
                {"text_content", text},
                {"content_hash", base::sha256_hex(text)},
                {"source_app", "gedit"},
                {"image_ref", nullptr},
                {"created_at", "2026-01-01T00:00:00+00:00"},
                {"updated_at", fmt::format("2026-01-01T00:00:{:02d}+00:00", n % 60)},
                {"last_used_at", "2026-01-01T00:00:00+00:00"},
                {"use_count", 1},
                {"is_pinned", false},
                {"is_deleted", false},
                {"device_id", "other-device"},
                {"encrypted", false}};
}

void program_pull(testing::ServiceDouble& service, const json& items) {
    const json reply = {{"status", 0}, {"new_sync_cursor", "cursor-after-pull"}, {"server_changes", items},
                        {"merged_clips", json::array()}};
    service.program("POST", "/api/nimbrel/sync",
                    json::array({json{{"status", 200}, {"body", reply.dump()}, {"delay_ms", 0}}}));
}

// SQLite's file change counter (bytes 24-27 of the header, big-endian): one more for every
// committed write transaction in the rollback-journal mode the program uses.
std::uint32_t change_counter(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char b[28] = {};
    in.read(reinterpret_cast<char*>(b), sizeof b);
    return (std::uint32_t{b[24]} << 24) | (std::uint32_t{b[25]} << 16) | (std::uint32_t{b[26]} << 8) | b[27];
}

TEST_F(SyncFixture, APullOfManyClipsIsStoredInAFewTransactionsWithItsCursor) {
    auto d = device();
    ASSERT_TRUE(d->call("setup_sync_encryption", {{"password", "pw"}}).ok);
    ASSERT_TRUE(d->round().has_value());  // registration and the first cursors, outside the count
    json items = json::array();
    for (int i = 0; i < 600; ++i) items.push_back(received_item(i, "pulled clip " + std::to_string(i)));
    program_pull(service, items);

    const auto before = change_counter(d->data_dir() / "nimbrel.db");
    auto r = d->round();
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto commits = change_counter(d->data_dir() / "nimbrel.db") - before;

    EXPECT_EQ(r->pulled, 600u);
    EXPECT_EQ(d->count("is_deleted = 0 AND text_content LIKE 'pulled clip %'"), 600);
    EXPECT_EQ(d->state("last_sync_cursor"), "cursor-after-pull");
    // Pages of a few hundred items, the cursors inside the last one: a handful of commits where a
    // commit per statement made more than 600.
    EXPECT_GE(commits, 1u);
    EXPECT_LE(commits, 5u) << "commits for 600 pulled clips";
}

TEST_F(SyncFixture, AFailingItemKeepsTheRestOfItsPageAndHoldsTheCursor) {
    auto d = device();
    ASSERT_TRUE(d->call("setup_sync_encryption", {{"password", "pw"}}).ok);
    ASSERT_TRUE(d->round().has_value());
    const auto cursor = d->state("last_sync_cursor");
    {
        // The store refuses one row, as a full disk or a constraint would, in the middle of a page.
        auto conn = d->db->acquire();
        conn->exec("CREATE TRIGGER refuse_poison BEFORE INSERT ON clips WHEN new.text_content = 'poison' "
                   "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    }
    program_pull(service, json::array({received_item(1, "first kept"), received_item(2, "poison"),
                                       received_item(3, "second kept")}));
    auto r = d->round();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->pulled, 2u);
    EXPECT_EQ(d->live_texts(), (std::vector<std::string>{"first kept", "second kept"}));
    EXPECT_EQ(log_lines("refused by the test").size(), 1u);
    // The refused item comes again: the sync cursor stays, the push cursor moves.
    EXPECT_EQ(d->state("last_sync_cursor"), cursor);
    EXPECT_TRUE(d->state("last_push_cursor"));
}

}  // namespace
}  // namespace nimbrel::sync::test
