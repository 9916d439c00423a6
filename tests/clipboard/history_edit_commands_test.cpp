#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <fstream>

#include "clipboard/clip_images.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/clipboard_reader.hpp"
#include "clipboard/content_hash.hpp"
#include "diagnostics/tracker.hpp"
#include "diagnostics/usage_event.hpp"
#include "store_test_support.hpp"

namespace nimbrel::clipboard {
namespace {

struct SeenTracker final : diagnostics::UsageTracker {
    std::mutex mutex;
    std::vector<diagnostics::UsageEvent> events;
    bool enqueue(diagnostics::UsageEvent e) override {
        std::lock_guard g(mutex);
        events.push_back(std::move(e));
        return true;
    }
    std::vector<std::pair<std::string, nlohmann::json>> seen() {
        std::lock_guard g(mutex);
        std::vector<std::pair<std::string, nlohmann::json>> out;
        for (auto& e : events) out.emplace_back(e.name, e.properties);
        return out;
    }
};

using Seen = std::vector<std::pair<std::string, nlohmann::json>>;
const nlohmann::json kNoProperties = nlohmann::json::object();

struct EditCommands : ::testing::Test {
    test::TestApp t;
    test::TempDir data;
    std::shared_ptr<DbState> db;
    std::shared_ptr<SeenTracker> tracker = std::make_shared<SeenTracker>();
    std::vector<nlohmann::json> changed;

    void SetUp() override {
        t.fake.env->set("XDG_DATA_HOME", data.path().string());
        db = std::make_shared<DbState>(open_database(data / "nimbrel.db", t.fake.clock), t.fake.clock);
        t.app->state().manage(db);
        auto slot = std::make_shared<diagnostics::Tracker>();
        *slot->slot.lock() = tracker;
        t.app->state().manage(slot);
        t.app->events().listen("clipboard-changed", [this](const nlohmann::json& p) { changed.push_back(p); });
    }
    std::int64_t add_text(const std::string& text, std::vector<ClipRepresentation> reps = {}) {
        auto id = insert_clip(*db, new_clip_record({ClipContent::Text{text}, std::move(reps)}, std::nullopt)).id;
        t.fake.clock->advance(std::chrono::seconds(1));
        return id;
    }
    std::int64_t add_image() {
        auto id = insert_clip(*db, new_clip_record({ClipContent::Image{test::pattern_png(8, 8)}, {}}, std::nullopt)).id;
        t.fake.clock->advance(std::chrono::seconds(1));
        return id;
    }
    void sql_exec(const std::string& sql) {
        auto conn = db->acquire();
        conn->exec(sql);
    }
    std::string scalar(const std::string& sql) {
        auto conn = db->acquire();
        SQLite::Statement st(conn.db(), sql);
        if (!st.executeStep()) return "<no row>";
        return st.getColumn(0).isNull() ? "NULL" : st.getColumn(0).getString();
    }
    void touch_cache_files(std::int64_t id) {
        std::ofstream(clip_image_path(*t.fake.env, id)) << "png";
        std::ofstream(clip_thumbnail_path(*t.fake.env, id)) << "thumb";
    }
    bool cached(std::int64_t id) {
        return std::filesystem::exists(clip_image_path(*t.fake.env, id)) ||
               std::filesystem::exists(clip_thumbnail_path(*t.fake.env, id));
    }
};

TEST_F(EditCommands, TogglePinFlipsAndReportsEachState) {
    auto id = add_text("a");
    auto before = scalar("SELECT updated_at FROM clips WHERE id = " + std::to_string(id));
    t.fake.clock->advance(std::chrono::seconds(5));
    auto first = t.call("toggle_pin", {{"id", id}});
    auto second = t.call("toggle_pin", {{"id", id}});
    ASSERT_TRUE(first.ok) << first.value;
    EXPECT_EQ(first.value, true);
    EXPECT_EQ(second.value, false);
    EXPECT_NE(scalar("SELECT updated_at FROM clips WHERE id = " + std::to_string(id)), before);
    EXPECT_EQ(tracker->seen(), (Seen{{"clip_pin_toggled", {{"is_pinned", true}}},
                                     {"clip_pin_toggled", {{"is_pinned", false}}}}));

    auto unknown = t.call("toggle_pin", {{"id", 999}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value, "no rows returned by a query that expected to return at least one row");
    EXPECT_EQ(tracker->seen().size(), 2u) << "a failed toggle reports nothing";
}

TEST_F(EditCommands, EditedTextDropsTheCapturedFormatsAndKeepsUse) {
    auto id = add_text("before", {{"UTF8_STRING", {'b', 'e', 'f'}}, {"text/html", {'<', 'b', '>'}}});
    auto other = add_text("other", {{"UTF8_STRING", {'o'}}});
    const auto sid = std::to_string(id);
    auto used = scalar("SELECT last_used_at FROM clips WHERE id = " + sid);

    auto r = t.call("update_clip_text", {{"id", id}, {"text", "abc"}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(scalar("SELECT text_content FROM clips WHERE id = " + sid), "abc");
    // SHA-256 of "text:abc", not of "abc".
    EXPECT_EQ(scalar("SELECT content_hash FROM clips WHERE id = " + sid), text_content_hash("abc"));
    EXPECT_NE(text_content_hash("abc"), base::sha256_hex(std::string_view("abc")));
    EXPECT_EQ(scalar("SELECT count(*) FROM clip_representations WHERE clip_id = " + sid), "0")
        << "a paste must write the edited text, not the formats captured before the edit";
    EXPECT_EQ(scalar("SELECT count(*) FROM clip_representations WHERE clip_id = " + std::to_string(other)), "1");
    EXPECT_EQ(scalar("SELECT last_used_at FROM clips WHERE id = " + sid), used);
    EXPECT_EQ(scalar("SELECT use_count FROM clips WHERE id = " + sid), "1");
    EXPECT_TRUE(changed.empty());
    EXPECT_TRUE(tracker->seen().empty());

    EXPECT_TRUE(t.call("update_clip_text", {{"id", 12345}, {"text", "x"}}).ok) << "an unknown id is no error";
    EXPECT_FALSE(t.call("update_clip_text", {{"id", id}}).ok);
}

TEST_F(EditCommands, EditedTextIsAnnouncedWithTheClipsSummary) {
    std::vector<nlohmann::json> updated;
    t.app->events().listen("clip-updated", [&](const nlohmann::json& p) { updated.push_back(p); });
    auto id = add_text("before");
    sql_exec("UPDATE clips SET is_pinned = 1, use_count = 3 WHERE id = " + std::to_string(id));
    const std::string longer(kSummaryTextBytes + 10, 'x');

    ASSERT_TRUE(t.call("update_clip_text", {{"id", id}, {"text", "after"}}).ok);
    ASSERT_TRUE(t.call("update_clip_text", {{"id", id}, {"text", longer}}).ok);
    ASSERT_TRUE(t.call("update_clip_text", {{"id", 12345}, {"text", "x"}}).ok);
    ASSERT_EQ(updated.size(), 2u) << "an unknown id announces nothing";
    // The card's summary as the list gives it: pin and uses kept, the text bounded.
    auto listed = t.call("get_clips").value[0];
    EXPECT_EQ(updated[1].dump(), listed.dump());
    EXPECT_EQ(updated[0]["id"], id);
    EXPECT_EQ(updated[0]["text_content"], "after");
    EXPECT_EQ(updated[0]["is_pinned"], true);
    EXPECT_EQ(updated[0]["use_count"], 3);
    EXPECT_EQ(updated[1]["text_truncated"], true);
    EXPECT_EQ(updated[1]["text_content"].get<std::string>().size(), kSummaryTextBytes);
    EXPECT_TRUE(changed.empty()) << "an edit is no new copy: the card keeps its place";
}

// An edit keeps to the capture cap, so no device pushes a text the others refuse.
TEST_F(EditCommands, AnEditAboveTheCaptureCapIsRefusedAndChangesNothing) {
    auto id = add_text("before", {{"UTF8_STRING", {'b'}}});
    const auto sid = std::to_string(id);
    const std::string at_cap(kMaxTextBytes, 'a');
    // A multi-byte text counts its bytes, not its characters.
    std::string above;
    while (above.size() <= kMaxTextBytes) above += "\u00e9";
    auto refused = t.call("update_clip_text", {{"id", id}, {"text", above}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "The text is too long: a clip holds at most 204800 bytes, this one has " +
                                 std::to_string(above.size()));
    EXPECT_EQ(scalar("SELECT text_content FROM clips WHERE id = " + sid), "before");
    EXPECT_EQ(scalar("SELECT count(*) FROM clip_representations WHERE clip_id = " + sid), "1");
    auto kept = t.call("update_clip_text", {{"id", id}, {"text", at_cap}});
    ASSERT_TRUE(kept.ok) << kept.value;
    EXPECT_EQ(scalar("SELECT length(text_content) FROM clips WHERE id = " + sid), std::to_string(kMaxTextBytes));
}

TEST_F(EditCommands, DeleteLeavesATombstoneWithoutContentOrFiles) {
    auto keep = add_image();
    auto gone = add_image();
    touch_cache_files(keep);
    touch_cache_files(gone);
    auto r = t.call("delete_clip", {{"id", gone}});
    ASSERT_TRUE(r.ok) << r.value;
    const auto sid = std::to_string(gone);
    EXPECT_EQ(scalar("SELECT is_deleted FROM clips WHERE id = " + sid), "1");
    EXPECT_EQ(scalar("SELECT image_data FROM clips WHERE id = " + sid), "NULL");
    EXPECT_FALSE(cached(gone));
    EXPECT_TRUE(cached(keep));
    auto list = t.call("get_clips");
    ASSERT_EQ(list.value.size(), 1u);
    EXPECT_EQ(list.value[0]["id"], keep);

    EXPECT_TRUE(t.call("delete_clip", {{"id", 4242}}).ok) << "an unknown id resolves";
    EXPECT_EQ(tracker->seen(), (Seen{{"clip_deleted", kNoProperties}, {"clip_deleted", kNoProperties}}));
}

TEST_F(EditCommands, ClearHistoryKeepsPinnedClipsAndEmptiesTheCache) {
    auto pinned = add_image();
    auto loose = add_text("loose", {{"UTF8_STRING", {'l'}}});
    auto old = add_text("old");
    ASSERT_TRUE(t.call("toggle_pin", {{"id", pinned}}).ok);
    ASSERT_TRUE(t.call("delete_clip", {{"id", old}}).ok);
    touch_cache_files(pinned);
    auto old_stamp = scalar("SELECT updated_at FROM clips WHERE id = " + std::to_string(old));
    t.fake.clock->advance(std::chrono::seconds(3));

    ASSERT_TRUE(t.call("clear_history").ok);
    auto list = t.call("get_clips");
    ASSERT_EQ(list.value.size(), 1u);
    EXPECT_EQ(list.value[0]["id"], pinned);
    EXPECT_EQ(scalar("SELECT is_deleted FROM clips WHERE id = " + std::to_string(loose)), "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM clip_representations WHERE clip_id = " + std::to_string(loose)), "0");
    EXPECT_EQ(scalar("SELECT updated_at FROM clips WHERE id = " + std::to_string(old)), old_stamp)
        << "an earlier tombstone is not touched again";
    EXPECT_FALSE(cached(pinned)) << "pinned clips' files go too and are made again on demand";
    EXPECT_TRUE(changed.empty()) << "no event: the page updates its own list";

    ASSERT_TRUE(t.call("clear_history").ok) << "only pinned clips left: nothing changes, still reported";
    auto events = tracker->seen();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 1], (std::pair<std::string, nlohmann::json>{"history_cleared", kNoProperties}));
    EXPECT_EQ(events[events.size() - 2], (std::pair<std::string, nlohmann::json>{"history_cleared", kNoProperties}));
}

TEST_F(EditCommands, ClearAllRemovesEveryRowAndAnnouncesNoClip) {
    auto empty = t.call("clear_all_clips");
    ASSERT_TRUE(empty.ok) << empty.value;
    EXPECT_EQ(empty.value, "Deleted 0 clips");
    EXPECT_EQ(changed, (std::vector<nlohmann::json>{nullptr}));

    auto pinned = add_text("p", {{"UTF8_STRING", {'p'}}});
    add_text("one");
    auto dead = add_image();
    ASSERT_TRUE(t.call("toggle_pin", {{"id", pinned}}).ok);
    ASSERT_TRUE(t.call("delete_clip", {{"id", dead}}).ok);
    touch_cache_files(pinned);

    auto all = t.call("clear_all_clips");
    EXPECT_EQ(all.value, "Deleted 3 clips") << "pinned clips and tombstones included";
    EXPECT_EQ(scalar("SELECT count(*) FROM clips"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM clip_representations"), "0");
    EXPECT_FALSE(cached(pinned));
    EXPECT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed.back(), nullptr);

    add_text("after");
    EXPECT_EQ(t.call("clear_all_clips").value, "Deleted 1 clips") << "\"clips\" also for one";
}

}  // namespace
}  // namespace nimbrel::clipboard
