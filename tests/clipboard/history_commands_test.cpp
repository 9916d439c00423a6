#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clipboard/clip_store.hpp"
#include "clipboard/collections.hpp"
#include "store_test_support.hpp"

namespace nimbrel::clipboard {
namespace {

struct Commands : ::testing::Test {
    test::TestApp t;
    test::TempDir data;
    std::shared_ptr<DbState> db;

    void SetUp() override {
        db = std::make_shared<DbState>(open_database(data / "nimbrel.db", t.fake.clock), t.fake.clock);
        t.app->state().manage(db);
    }
    std::int64_t add(const std::string& text) {
        auto id = insert_clip(*db, new_clip_record({ClipContent::Text{text}, {}}, std::nullopt)).id;
        t.fake.clock->advance(std::chrono::seconds(1));
        return id;
    }
    static std::vector<std::int64_t> ids(const nlohmann::json& list) {
        std::vector<std::int64_t> out;
        for (const auto& item : list) out.push_back(item.at("id").get<std::int64_t>());
        return out;
    }
};

TEST_F(Commands, GetClipsDefaultsToAThousandFromTheTop) {
    {
        auto conn = db->acquire();
        conn->exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005) "
            "INSERT INTO clips (content_type, text_content, content_hash, created_at, last_used_at, uuid) "
            "SELECT 'text', 'clip ' || i, 'h' || i, '2025-01-01T00:00:00+00:00', printf('2025-01-01T00:%02d:%02d+00:00', i / 60, i % 60), 'u' || i FROM n");
        conn->exec("UPDATE clips SET is_pinned = 1 WHERE id = 3");
    }
    auto r = t.call("get_clips");
    ASSERT_TRUE(r.ok) << r.value;
    ASSERT_EQ(r.value.size(), 1000u);
    EXPECT_EQ(r.value[0]["id"], 3);
    EXPECT_EQ(r.value[1]["id"], 1005);
    EXPECT_EQ(r.value[999]["id"], 7);
    const auto& item = r.value[1];
    EXPECT_EQ(item, (nlohmann::json{{"id", 1005},
                                    {"content_type", "text"},
                                    {"text_content", "clip 1005"},
                                    {"has_image", false},
                                    {"source_app", nullptr},
                                    {"created_at", "2025-01-01T00:00:00+00:00"},
                                    {"last_used_at", "2025-01-01T00:16:45+00:00"},
                                    {"use_count", 1},
                                    {"is_pinned", false},
                                    {"text_truncated", false},
                                    {"file_count", nullptr}}));
    auto page = t.call("get_clips", {{"limit", 2}, {"offset", 1}});
    EXPECT_EQ(ids(page.value), (std::vector<std::int64_t>{1005, 1004}));
    EXPECT_EQ(t.call("get_clips", {{"limit", nullptr}, {"offset", nullptr}}).value.size(), 1000u) << "null is absent";
}

TEST_F(Commands, SearchClipsByQuery) {
    auto a = add("50%_off sale");
    add("500 off");
    auto b = add("path\\to");
    auto r = t.call("search_clips", {{"query", "50%_off"}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(ids(r.value), (std::vector<std::int64_t>{a}));
    EXPECT_EQ(ids(t.call("search_clips", {{"query", "\\"}}).value), (std::vector<std::int64_t>{b}));
    EXPECT_EQ(t.call("search_clips", {{"query", ""}, {"limit", 1}}).value.size(), 1u);
}

TEST_F(Commands, ArgumentErrorsComeBeforeTheBody) {
    struct Case {
        const char* command;
        nlohmann::json args;
        const char* error;
    };
    const Case cases[] = {
        {"search_clips", nlohmann::json::object(),
         "invalid args `query` for command `search_clips`: command search_clips missing required key query"},
        {"search_clips", {{"query", 5}},
         "invalid args `query` for command `search_clips`: invalid type: integer `5`, expected a string"},
        {"get_clips", {{"limit", "10"}},
         "invalid args `limit` for command `get_clips`: invalid type: string \"10\", expected i64"},
        {"add_to_collection", {{"clipId", 1}},
         "invalid args `collectionId` for command `add_to_collection`: command add_to_collection missing required key "
         "collectionId"},
    };
    for (const auto& c : cases) {
        auto r = t.call(c.command, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value, c.error);
    }
}

TEST_F(Commands, CommandsWithoutTheDatabaseSaySo) {
    test::TestApp bare;
    auto r = bare.call("get_clips");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value,
              "state not managed for field `state` on command `get_clips`. You must call `.manage()` before using this "
              "command");
}

TEST_F(Commands, Collections) {
    auto work = t.call("create_collection", {{"name", "Work"}});
    ASSERT_TRUE(work.ok) << work.value;
    auto code = t.call("create_collection", {{"name", "Code"}});
    auto lower = t.call("create_collection", {{"name", "archive"}});
    EXPECT_EQ(work.value, 1);
    EXPECT_EQ(code.value, 2);
    EXPECT_EQ(t.call("list_collections").value, (nlohmann::json{{2, "Code"}, {1, "Work"}, {3, "archive"}}));

    auto dup = t.call("create_collection", {{"name", "Work"}});
    EXPECT_FALSE(dup.ok);
    EXPECT_EQ(dup.value, "UNIQUE constraint failed: collections.name");
    EXPECT_TRUE(t.call("create_collection", {{"name", ""}}).ok) << "an empty name is stored as given";

    auto c1 = add("one");
    auto c2 = add("two");
    auto c3 = add("three");
    for (auto c : {c1, c2, c3, c1}) {
        auto r = t.call("add_to_collection", {{"clipId", c}, {"collectionId", 1}});
        ASSERT_TRUE(r.ok) << r.value;
        EXPECT_TRUE(r.value.is_null());
    }
    auto bad = t.call("add_to_collection", {{"clipId", 999}, {"collectionId", 1}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "FOREIGN KEY constraint failed");

    {
        auto conn = db->acquire();
        conn->exec("UPDATE clips SET is_pinned = 1 WHERE id = " + std::to_string(c1));
    }
    soft_delete_clip(*db, c2);
    // Most recently used first; pinned clips are not put first; tombstones are left out.
    EXPECT_EQ(ids(t.call("get_collection_clips", {{"collectionId", 1}}).value), (std::vector<std::int64_t>{c3, c1}));
    EXPECT_EQ(ids(t.call("get_collection_clips", {{"collectionId", 1}, {"limit", 1}}).value), (std::vector<std::int64_t>{c3}));
    EXPECT_TRUE(t.call("get_collection_clips", {{"collectionId", 2}}).value.empty());

    EXPECT_TRUE(t.call("delete_collection", {{"id", 1}}).value.is_null());
    EXPECT_TRUE(t.call("delete_collection", {{"id", 77}}).ok);
    auto conn = db->acquire();
    SQLite::Statement left(conn.db(), "SELECT count(*) FROM clip_collections");
    left.executeStep();
    EXPECT_EQ(left.getColumn(0).getInt(), 0);
}

// The page receives the list items with their keys in the record's order, from every command
// that answers with them.
TEST_F(Commands, ClipListsKeepTheRecordsKeyOrderOnTheWire) {
    auto id = add("one");
    add_to_collection(*db, id, create_collection(*db, "Work"));
    const std::string item = fmt::format(
        R"([{{"id":{},"content_type":"text","text_content":"one","has_image":false,"source_app":null,)"
        R"("created_at":"{}","last_used_at":"{}","use_count":1,"is_pinned":false,"text_truncated":false,)"
        R"("file_count":null}}])",
        id, get_clip_by_id(*db, id)->created_at, get_clip_by_id(*db, id)->last_used_at);
    EXPECT_EQ(t.call_text("get_clips"), item);
    EXPECT_EQ(t.call_text("search_clips", {{"query", "one"}}), item);
    EXPECT_EQ(t.call_text("get_collection_clips", {{"collectionId", 1}}), item);
}

TEST_F(Commands, CollectionListIsCappedAtFifty) {
    auto id = create_collection(*db, "many");
    for (int i = 0; i < 55; ++i) add_to_collection(*db, add(fmt::format("c{}", i)), id);
    EXPECT_EQ(t.call("get_collection_clips", {{"collectionId", id}}).value.size(), 50u);
}

}  // namespace
}  // namespace nimbrel::clipboard
