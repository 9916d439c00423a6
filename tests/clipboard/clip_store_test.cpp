#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/content_hash.hpp"
#include "framework/page_bridge.hpp"
#include "platform/page_call.hpp"
#include "store_test_support.hpp"
#include "support/byte_text.hpp"

namespace nimbrel::clipboard {
namespace {

using test::TestDb;

using test_support::bytes;

NewClip text_clip(const std::string& text, std::vector<ClipRepresentation> reps = {}) {
    return new_clip_record({ClipContent::Text{text}, std::move(reps)}, std::nullopt);
}

NewClip image_clip(const std::string& data) {
    return new_clip_record({ClipContent::Image{bytes(data)}, {{"image/png", bytes(data)}}}, "Paint");
}

std::int64_t scalar(DbState& db, const std::string& sql) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), sql);
    st.executeStep();
    return st.getColumn(0).getInt64();
}

std::string text_of(DbState& db, const std::string& sql) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), sql);
    st.executeStep();
    return st.getColumn(0).getString();
}

std::vector<std::int64_t> ids(const std::vector<ClipSummary>& items) {
    std::vector<std::int64_t> out;
    for (auto& i : items) out.push_back(i.id);
    return out;
}

TEST(ClipStore, InsertStoresTheClipWithItsFormatsAndStamps) {
    TestDb t;
    auto record = insert_clip(*t, new_clip_record({ClipContent::Html{"<b>hi</b>", "hi"},
                                                   {{"text/html", bytes("<b>hi</b>")}, {"UTF8_STRING", bytes("hi")}}},
                                                  "Firefox"));
    EXPECT_GT(record.id, 0);
    EXPECT_EQ(record.use_count, 1);
    EXPECT_FALSE(record.is_pinned);
    EXPECT_EQ(record.created_at, "2025-12-06T05:46:40+00:00");
    EXPECT_EQ(record.created_at, record.last_used_at);

    auto stored = get_clip_by_id(*t, record.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->content_type, ContentType::Html);
    EXPECT_EQ(stored->text_content, "hi");
    EXPECT_EQ(stored->source_app, "Firefox");
    EXPECT_EQ(stored->content_hash, record.content_hash);
    EXPECT_EQ(stored->created_at, record.created_at);
    const std::string where = " FROM clips WHERE id = " + std::to_string(record.id);
    EXPECT_EQ(text_of(*t, "SELECT updated_at" + where), record.created_at);
    EXPECT_EQ(text_of(*t, "SELECT device_id" + where), "");
    EXPECT_EQ(text_of(*t, "SELECT uuid" + where).size(), 36u);
    EXPECT_EQ(text_of(*t, "SELECT group_concat(uti, ',') FROM (SELECT uti FROM clip_representations ORDER BY id)"),
              "text/html,UTF8_STRING");
}

TEST(ClipStore, UuidsAreVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto u = base::new_uuid_v4();
        ASSERT_EQ(u.size(), 36u);
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(ClipStore, AFailingFormatStoresNothing) {
    TestDb t;
    auto clip = text_clip("dup", {{"text/plain", bytes("a")}, {"text/plain", bytes("b")}});
    EXPECT_THROW(insert_clip(*t, clip), std::runtime_error);
    EXPECT_EQ(scalar(*t, "SELECT count(*) FROM clips"), 0);
    EXPECT_EQ(scalar(*t, "SELECT count(*) FROM clip_representations"), 0);
}

TEST(ClipStore, FindByHashSeesOnlyLiveClipsAndGetByIdSeesTombstones) {
    TestDb t;
    auto a = insert_clip(*t, text_clip("same"));
    ASSERT_TRUE(find_by_hash(*t, a.content_hash));
    EXPECT_EQ(find_by_hash(*t, a.content_hash)->id, a.id);
    EXPECT_FALSE(find_by_hash(*t, a.content_hash.substr(1)));
    EXPECT_FALSE(find_by_hash(*t, "ABC")) << "compared exactly";
    EXPECT_EQ(find_id_by_hash(*t, a.content_hash), a.id);
    EXPECT_FALSE(find_id_by_hash(*t, a.content_hash.substr(1)));

    ASSERT_TRUE(soft_delete_clip(*t, a.id));
    EXPECT_FALSE(find_by_hash(*t, a.content_hash));
    EXPECT_FALSE(find_id_by_hash(*t, a.content_hash));
    ASSERT_TRUE(get_clip_by_id(*t, a.id));
    EXPECT_FALSE(get_clip_by_id(*t, a.id + 100));
}

TEST(ClipStore, TouchMarksTheClipAsUsed) {
    TestDb t;
    auto a = insert_clip(*t, text_clip("a"));
    t.clock->advance(std::chrono::milliseconds(1250));
    touch_clip(*t, a.id);
    auto after = get_clip_by_id(*t, a.id);
    EXPECT_EQ(after->use_count, 2);
    EXPECT_EQ(after->last_used_at, "2025-12-06T05:46:41.250+00:00");
    EXPECT_EQ(after->created_at, a.created_at);
    EXPECT_EQ(text_of(*t, "SELECT updated_at FROM clips WHERE id = " + std::to_string(a.id)), after->last_used_at);

    EXPECT_NO_THROW(touch_clip(*t, 9999));
    EXPECT_EQ(scalar(*t, "SELECT sum(use_count) FROM clips"), 2);
}

TEST(ClipStore, SoftDeleteKeepsTheTombstoneButErasesPictureAndFormats) {
    TestDb t;
    auto img = insert_clip(*t, image_clip("PNGDATA"));
    auto txt = insert_clip(*t, text_clip("secret", {{"UTF8_STRING", bytes("secret")}}));
    t.clock->advance(std::chrono::seconds(5));
    ASSERT_TRUE(soft_delete_clip(*t, img.id));
    ASSERT_TRUE(soft_delete_clip(*t, txt.id));
    EXPECT_FALSE(soft_delete_clip(*t, 4242));

    EXPECT_EQ(scalar(*t, "SELECT count(*) FROM clip_representations"), 0);
    auto gone = get_clip_by_id(*t, img.id);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->image_data);
    auto kept = get_clip_by_id(*t, txt.id);
    // What the deletion's sync push still needs stays.
    EXPECT_EQ(kept->text_content, "secret");
    EXPECT_EQ(kept->content_hash, txt.content_hash);
    EXPECT_EQ(gone->source_app, "Paint");
    EXPECT_EQ(gone->created_at, img.created_at);
    EXPECT_EQ(scalar(*t, "SELECT count(*) FROM clips WHERE is_deleted = 1 AND length(uuid) = 36"), 2);
    EXPECT_EQ(text_of(*t, "SELECT updated_at FROM clips WHERE id = " + std::to_string(img.id)), "2025-12-06T05:46:45+00:00");
    EXPECT_TRUE(list_clips(*t, 1000, 0).empty());
}

TEST(ClipStore, ClearingSoftDeletesOnlyLiveUnpinnedClips) {
    TestDb t;
    auto pinned = insert_clip(*t, image_clip("P"));
    auto loose = insert_clip(*t, image_clip("L"));
    auto old = insert_clip(*t, text_clip("old"));
    soft_delete_clip(*t, old.id);
    {
        auto conn = t.db->acquire();
        conn->exec("UPDATE clips SET is_pinned = 1 WHERE id = " + std::to_string(pinned.id));
    }
    EXPECT_EQ(soft_delete_unpinned_clips(*t), 1);
    EXPECT_EQ(ids(list_clips(*t, 1000, 0)), (std::vector<std::int64_t>{pinned.id}));
    EXPECT_TRUE(get_clip_by_id(*t, pinned.id)->image_data);
    EXPECT_FALSE(get_clip_by_id(*t, loose.id)->image_data);
    EXPECT_EQ(scalar(*t, "SELECT count(*) FROM clip_representations"), 1) << "the pinned clip keeps its format";
    EXPECT_EQ(soft_delete_unpinned_clips(*t), 0) << "only pinned clips left";
}

TEST(ClipStore, ImageUpdateRehashesAndDropsStaleFormats) {
    TestDb t;
    auto img = insert_clip(*t, image_clip("OLD"));
    auto other = insert_clip(*t, image_clip("OTHER"));
    t.clock->advance(std::chrono::seconds(1));
    update_clip_image(*t, img.id, bytes("NEW"));
    auto after = get_clip_by_id(*t, img.id);
    EXPECT_EQ(after->image_data, bytes("NEW"));
    EXPECT_EQ(after->content_hash, base::sha256_hex(std::string_view("NEW"))) << "plain SHA-256, no type prefix";
    EXPECT_EQ(after->last_used_at, img.last_used_at);
    EXPECT_EQ(text_of(*t, "SELECT updated_at FROM clips WHERE id = " + std::to_string(img.id)), "2025-12-06T05:46:41+00:00");
    EXPECT_EQ(scalar(*t, "SELECT count(*) FROM clip_representations WHERE clip_id = " + std::to_string(img.id)), 0);
    EXPECT_EQ(scalar(*t, "SELECT count(*) FROM clip_representations WHERE clip_id = " + std::to_string(other.id)), 1);
    EXPECT_NO_THROW(update_clip_image(*t, 999, bytes("X")));
}

TEST(ClipStore, ListPutsPinnedFirstThenMostRecentlyUsed) {
    TestDb t;
    std::vector<std::int64_t> id;
    for (int i = 0; i < 6; ++i) {
        id.push_back(insert_clip(*t, text_clip("clip " + std::to_string(i))).id);
        t.clock->advance(std::chrono::milliseconds(i == 2 ? 1000 : 1));  // mixes whole seconds and fractions
    }
    touch_clip(*t, id[1]);
    soft_delete_clip(*t, id[4]);
    {
        auto conn = t.db->acquire();
        conn->exec("UPDATE clips SET is_pinned = 1 WHERE id IN (" + std::to_string(id[0]) + ", " + std::to_string(id[3]) + ")");
        // A name outside the four is listed as text.
        conn->exec("PRAGMA ignore_check_constraints = ON");
        conn->exec("UPDATE clips SET content_type = 'rtf' WHERE id = " + std::to_string(id[5]));
    }
    auto all = list_clips(*t, 1000, 0);
    EXPECT_EQ(ids(all), (std::vector<std::int64_t>{id[3], id[0], id[1], id[5], id[2]}));
    EXPECT_EQ(all[3].content_type, ContentType::Text);
    EXPECT_TRUE(all[0].is_pinned);
    EXPECT_EQ(all[2].use_count, 2);
    EXPECT_EQ(ids(list_clips(*t, 2, 1)), (std::vector<std::int64_t>{id[0], id[1]}));
    EXPECT_EQ(ids(list_clips(*t, -1, 4)), (std::vector<std::int64_t>{id[2]})) << "a negative limit means none";
    EXPECT_TRUE(list_clips(*t, 0, 0).empty());
}

TEST(ClipStore, SearchMatchesTheQueryLiterally) {
    TestDb t;
    const char* texts[] = {"50%_off today", "500 off", "50%Xoff", "C:\\path\\file", "plain words", "MiXeD Case", "5_0"};
    std::map<std::string, std::int64_t> id;
    for (const char* text : texts) {
        id[text] = insert_clip(*t, text_clip(text)).id;
        t.clock->advance(std::chrono::seconds(1));
    }
    auto img = insert_clip(*t, image_clip("P")).id;
    (void)img;
    struct Case {
        std::string query;
        std::string pattern;
        std::vector<std::string> found;  // newest first
    };
    const Case cases[] = {
        {"50%_off", "%50\\%\\_off%", {"50%_off today"}},
        {"\\", "%\\\\%", {"C:\\path\\file"}},
        {"_", "%\\_%", {"5_0", "50%_off today"}},
        {"%", "%\\%%", {"50%Xoff", "50%_off today"}},
        {"mixed case", "%mixed case%", {"MiXeD Case"}},
        {"", "%%", {"5_0", "MiXeD Case", "plain words", "C:\\path\\file", "50%Xoff", "500 off", "50%_off today"}},
        {"absent", "%absent%", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(like_pattern(c.query), c.pattern) << c.query;
        std::vector<std::int64_t> expected;
        for (const auto& f : c.found) expected.push_back(id.at(f));
        EXPECT_EQ(ids(search_clips(*t, c.query, 1000)), expected) << "query " << c.query;
    }
    EXPECT_EQ(search_clips(*t, "", 2).size(), 2u);
    soft_delete_clip(*t, id.at("plain words"));
    EXPECT_TRUE(search_clips(*t, "plain", 1000).empty());
}

// A clip naming 200,000 files: the list and the search carry a bounded preview with the count,
// the search still looks at the whole text, and the record keeps it for paste and copy.
TEST(ClipStore, HugeFileListInTheListForm) {
    TestDb t;
    std::string files;
    for (int i = 0; i < 200000; ++i) files += "/data/set/file" + std::to_string(i) + ".bin\n";
    NewClip clip;
    clip.content_type = ContentType::FilePath;
    clip.text_content = files;
    clip.content_hash = "h";
    const auto id = insert_clip(*t, clip).id;
    for (const auto& list : {list_clips(*t, 1000, 0), search_clips(*t, "file199999.bin", 1000)}) {
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].file_count, 200000);
        EXPECT_TRUE(list[0].text_truncated);
        EXPECT_LE(list[0].text_content->size(), kSummaryTextBytes);
        EXPECT_TRUE(files.starts_with(*list[0].text_content));
    }
    EXPECT_EQ(get_clip_by_id(*t, id)->text_content, files);
}

TEST(ClipStore, EmitsTheSummaryToEveryWindowWithItsKeysInOrder) {
    test::TestApp app;
    // The page bridge as the program wires it, with the main window's page listening.
    std::vector<std::string> scripts;
    framework::BridgeServices services;
    services.grant_allows = [](std::string_view, std::string_view) { return true; };
    auto bridge = std::make_shared<framework::PageBridge>(
        app.app, services, [&](platform::ViewId, std::string script) { scripts.push_back(std::move(script)); });
    app.app->events().set_page_sink(bridge);
    bridge->page_call({"plugin:event|listen", {{"event", "clipboard-changed"}, {"handler", 1}}, "main", 1,
                       framework::Reply([](bool ok, nlohmann::json v) { EXPECT_TRUE(ok) << v; })});

    nlohmann::ordered_json seen;
    app.app->events().listen("clipboard-changed", [&](const framework::EventPayload& p) { seen = p; });
    ClipSummary s;
    s.id = 3;
    s.text_content = "x";
    s.source_app = "gedit";
    s.created_at = "2026-01-02T03:04:05+00:00";
    s.last_used_at = s.created_at;
    s.use_count = 1;
    emit_clipboard_changed(app.app->events(), s);
    const std::string expected =
        R"({"id":3,"content_type":"text","text_content":"x","has_image":false,"source_app":"gedit",)"
        R"("created_at":"2026-01-02T03:04:05+00:00","last_used_at":"2026-01-02T03:04:05+00:00","use_count":1,)"
        R"("is_pinned":false,"text_truncated":false,"file_count":null})";
    EXPECT_EQ(seen.dump(), expected);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("\"clipboard-changed\", " + expected + ");"), std::string::npos) << scripts[0];
}

}  // namespace
}  // namespace nimbrel::clipboard

namespace nimbrel::clipboard {
namespace {

// The store's faster forms of the list and search queries (typeof() for has_image, the search
// split over id ranges) must return exactly what the plain statements return.
TEST(ClipStore, FastQueriesReturnWhatThePlainStatementsReturn) {
    TestDb t;
    {
        auto conn = t.db->acquire();
        conn->exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
            "INSERT INTO clips (content_type, text_content, image_data, content_hash, created_at, last_used_at, uuid, "
            "is_pinned, is_deleted) "
            "SELECT CASE WHEN i % 97 = 0 THEN 'image' ELSE 'text' END, "
            "CASE WHEN i % 97 = 0 THEN NULL WHEN i % 7 = 0 THEN 'has the Needle ' || i ELSE 'plain ' || i END, "
            "CASE WHEN i % 97 = 0 THEN x'89504e47' END, 'h' || i, '2025-01-01T00:00:00+00:00', "
            "printf('2025-01-01T%02d:%02d:%02d.%03d+00:00', (i * 7919 % 30000) / 3600, (i * 7919 % 30000) / 60 % 60, "
            "(i * 7919 % 30000) % 60, i % 1000), 'u' || i, i % 1013 = 0, i % 11 = 0 FROM n");
        conn->exec("DELETE FROM clips WHERE id BETWEEN 12000 AND 13000");  // a gap in the ids
    }
    auto plain = [&](const std::string& where, std::int64_t limit) {
        auto conn = t.db->acquire();
        SQLite::Statement st(conn.db(),
                             "SELECT id, content_type, text_content, image_data IS NOT NULL AS has_image, source_app, "
                             "created_at, last_used_at, use_count, is_pinned FROM clips WHERE " + where +
                                 " AND is_deleted = 0 ORDER BY is_pinned DESC, last_used_at DESC LIMIT ?");
        st.bind(1, limit);
        std::vector<ClipSummary> out;
        while (st.executeStep()) {
            ClipSummary s;
            s.id = st.getColumn(0).getInt64();
            s.content_type = parse_content_type(st.getColumn(1).getString());
            if (!st.getColumn(2).isNull()) s.text_content = st.getColumn(2).getString();
            s.has_image = st.getColumn(3).getInt() != 0;
            s.created_at = st.getColumn(5).getString();
            s.last_used_at = st.getColumn(6).getString();
            s.use_count = st.getColumn(7).getInt64();
            s.is_pinned = st.getColumn(8).getInt() != 0;
            out.push_back(std::move(s));
        }
        return out;
    };
    EXPECT_EQ(list_clips(*t, 1000, 0), plain("1", 1000));
    EXPECT_EQ(list_clips(*t, -1, 0), plain("1", -1));
    for (std::int64_t limit : {-1, 0, 5, 1000}) {
        EXPECT_EQ(search_clips(*t, "needle", limit), plain("text_content LIKE '%needle%'", limit)) << limit;
    }
    EXPECT_EQ(search_clips(*t, "", 2000), plain("text_content LIKE '%%'", 2000));
    EXPECT_EQ(search_clips(*t, "needle 2999", -1), plain("text_content LIKE '%needle 2999%'", -1));
}

}  // namespace
}  // namespace nimbrel::clipboard
