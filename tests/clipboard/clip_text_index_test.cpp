// The search's text index: searches return exactly what the plain LIKE statement returns whether
// the index is complete, still pending or bypassed; every writer keeps the index in step with the
// clips; a database without the index gets it in the background and loses nothing.
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>

#include "base/sha256.hpp"
#include "clipboard/capture_store.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/clip_text_index.hpp"
#include "store_test_support.hpp"
#include "support/byte_text.hpp"

namespace nimbrel::clipboard {
namespace {
// Apart from the helpers of the other store tests that share a unity batch with these.
namespace text_index_test {

using test::TestDb;
using test_support::bytes;

// What the search must return: the ids the LIKE statement finds over every live clip, in its
// order, without the store's ways of narrowing it.
std::vector<std::int64_t> plain_search(DbState& db, const std::string& query, std::int64_t limit) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(),
                         "SELECT id FROM clips NOT INDEXED WHERE text_content LIKE ? ESCAPE '\\' AND is_deleted = 0 "
                         "ORDER BY is_pinned DESC, last_used_at DESC LIMIT ?");
    st.bind(1, like_pattern(query));
    st.bind(2, limit);
    std::vector<std::int64_t> out;
    while (st.executeStep()) out.push_back(st.getColumn(0).getInt64());
    return out;
}

// The ids the store's search returns, in its order.
std::vector<std::int64_t> search_ids(DbState& db, const std::string& query, std::int64_t limit, unsigned parts = 0) {
    std::vector<std::int64_t> out;
    for (const auto& s : search_clips(db, query, limit, parts)) out.push_back(s.id);
    return out;
}

void exec(DbState& db, const std::string& sql) {
    auto conn = db.acquire();
    conn->exec(sql);
}

std::int64_t scalar(DbState& db, const std::string& sql) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), sql);
    st.executeStep();
    return st.getColumn(0).getInt64();
}

// FTS5's own check of the index against the clips table: throws when a row is missing, left
// over or indexed with another text.
void expect_index_in_step(DbState& db, const std::string& after) {
    auto conn = db.acquire();
    EXPECT_EQ(conn->tryExec("INSERT INTO clips_text_index(clips_text_index, rank) VALUES ('integrity-check', 1)"),
              SQLITE_OK)
        << "after " << after << ": " << conn->getErrorMsg();
}

bool index_complete(DbState& db) {
    auto conn = db.acquire();
    return text_index_complete(conn.db());
}

// Clips that match none of the table's queries, enough that the newest clips a search tests first
// never hold the whole history, so the table's queries reach the index or the full scan. Their
// times lie before the fake clock's start.
void add_filler(DbState& db, int count) {
    exec(db,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
             ") INSERT INTO clips (content_type, text_content, content_hash, created_at, last_used_at, uuid) "
             "SELECT 'text', 'filler ' || i, 'filler-hash-' || i, '2020-01-01T00:00:00+00:00', "
             "printf('2020-01-01T%02d:%02d:%02d+00:00', i / 3600, i / 60 % 60, i % 60), 'filler-' || i FROM n");
}

struct QueryCase {
    std::string query;
    std::vector<std::string> found;  // texts, newest first; a case of many rows leaves it empty
    bool many = false;                // compared with the plain statement only
};

TEST(ClipTextIndex, SearchesGiveExactlyTheLikeResultsWithAndWithoutTheIndex) {
    TestDb t;
    add_filler(*t, 2'500);
    const std::vector<std::string> texts = {
        "😀 smile",        "😀😀 double grin", "Éclair au chocolat", "éclair léger", "100% sure_thing",
        "C:\\Users\\me",   "MiXeD CaSe words", "a \"quoted\" phrase", "ab",          "日本語テキスト",
        "x",
    };
    for (const auto& text : texts) {
        insert_clip(*t, new_clip_record({ClipContent::Text{text}, {}}, std::nullopt));
        t.clock->advance(std::chrono::seconds(1));
    }
    // An HTML clip is searched by its text, never by its markup.
    insert_clip(*t, new_clip_record({ClipContent::Html{"<b>Bold</b> &amp; bright", "Bold & bright"},
                                     {{"text/html", bytes("<b>Bold</b> &amp; bright")}}},
                                    "Firefox"));
    t.clock->advance(std::chrono::seconds(1));
    const auto gone = insert_clip(*t, new_clip_record({ClipContent::Text{"😀 deleted clip"}, {}}, std::nullopt)).id;
    ASSERT_TRUE(soft_delete_clip(*t, gone));

    const QueryCase cases[] = {
        {"😀", {"😀😀 double grin", "😀 smile"}},
        {"😀😀", {"😀😀 double grin"}},
        {"😀😀 ", {"😀😀 double grin"}},
        {"😀 s", {"😀 smile"}},
        {"😀😀😀", {}},
        {"É", {"Éclair au chocolat"}},  // LIKE folds ASCII letters only
        {"é", {"éclair léger"}},
        {"Écl", {"Éclair au chocolat"}},  // the index folds É to é; the LIKE check does not
        {"écl", {"éclair léger"}},
        {"ÉCL", {"Éclair au chocolat"}},  // É is É; "cl" is "CL"
        {"%", {"100% sure_thing"}},
        {"_", {"100% sure_thing"}},
        {"\\", {"C:\\Users\\me"}},
        {"0% s", {"100% sure_thing"}},
        {"e_t", {"100% sure_thing"}},
        {"e t", {}},  // "_" is no wildcard
        {"s\\m", {"C:\\Users\\me"}},
        {"mixed case", {"MiXeD CaSe words"}},
        {"bold & B", {"Bold & bright"}},
        {"<b>", {}},
        {"&amp;", {}},
        {"\"quoted\"", {"a \"quoted\" phrase"}},
        {"\" p", {"a \"quoted\" phrase"}},
        {"ab", {"ab"}},
        {"x", {"x", "MiXeD CaSe words"}},
        {"本語テ", {"日本語テキスト"}},
        {"本", {"日本語テキスト"}},
        {"zz", {}},
        {"zzz", {}},
        {"deleted", {}},
        {"filler 12", {}, true},
        {"ller", {}, true},  // more matches than the limit
        {"er", {}, true},
        {"", {}, true},
    };
    auto check_all = [&](const std::string& state) {
        for (const auto& c : cases) {
            for (unsigned parts : {1u, 2u}) {
                const auto found = search_clips(*t, c.query, 1000, parts);
                std::vector<std::int64_t> found_ids;
                for (const auto& f : found) found_ids.push_back(f.id);
                EXPECT_EQ(found_ids, plain_search(*t, c.query, 1000)) << state << ", query '" << c.query << "'";
                if (c.many) continue;
                std::vector<std::string> got;
                for (const auto& s : found) got.push_back(s.text_content.value_or("(null)"));
                EXPECT_EQ(got, c.found) << state << ", query '" << c.query << "'";
            }
            EXPECT_EQ(search_ids(*t, c.query, 3), plain_search(*t, c.query, 3)) << state << ", query '" << c.query << "'";
        }
    };
    ASSERT_TRUE(index_complete(*t));
    check_all("index complete");
    expect_index_in_step(*t, "the table's inserts");

    // An index still being built is not used; the answers stay the same.
    exec(*t, "INSERT INTO clips_text_index_pending (first_id, last_id) SELECT min(id), max(id) FROM clips");
    ASSERT_FALSE(index_complete(*t));
    check_all("index pending");
}

// Which way a search went: a text the index has not seen (its trigger removed for the probe) is
// missed only while the index is used, which it is once complete and not before.
TEST(ClipTextIndex, SearchesUseTheIndexOnlyOnceItIsComplete) {
    TestDb t;
    add_filler(*t, 2'500);
    const auto id = insert_clip(*t, new_clip_record({ClipContent::Text{"original words"}, {}}, std::nullopt)).id;
    exec(*t, "DROP TRIGGER clips_text_index_update");
    exec(*t, "UPDATE clips SET text_content = 'hidden zebra' WHERE id = " + std::to_string(id));
    EXPECT_TRUE(search_clips(*t, "hidden zebra", 1000).empty()) << "the complete index narrows the search";
    EXPECT_EQ(search_clips(*t, "hi", 1000).size(), 1u) << "a query of two characters reads every clip";
    exec(*t, "INSERT INTO clips_text_index_pending (first_id, last_id) VALUES (1, 1)");
    EXPECT_EQ(search_clips(*t, "hidden zebra", 1000).size(), 1u) << "a pending index is not used";
}

// A query many clips match is answered from the newest clips alone, at once or after one wider
// window, without the index; pinned clips lead the list and tombstones never count. The answer
// is still exactly LIKE's, at the edges of the windows too.
TEST(ClipTextIndex, AnswersFromTheNewestClipsAreLikesAnswers) {
    TestDb t;
    // 8,000 clips; "dense" in every 3rd, "medium" in every 60th, "sparse" in every 1,500th; every
    // 97th pinned, every 11th a tombstone; times out of id order.
    exec(*t,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8000) "
         "INSERT INTO clips (content_type, text_content, content_hash, created_at, last_used_at, uuid, is_pinned, "
         "is_deleted) SELECT 'text', 'clip ' || i || CASE WHEN i % 3 = 0 THEN ' Dense' ELSE '' END || "
         "CASE WHEN i % 60 = 0 THEN ' medium' ELSE '' END || CASE WHEN i % 1500 = 0 THEN ' sparse' ELSE '' END, "
         "'h' || i, '2025-01-01T00:00:00+00:00', printf('2025-01-01T%02d:%02d:%02d.%04d+00:00', (i * 7 % 8000) / 3600, "
         "(i * 7 % 8000) / 60 % 60, (i * 7 % 8000) % 60, i), 'u' || i, i % 97 = 0, i % 11 = 0 FROM n");
    for (const char* query : {"dense", "medium", "sparse", "clip 7", "7", "clip"}) {
        for (std::int64_t limit : {1, 40, 70, 100, 1000, 3000}) {
            EXPECT_EQ(search_ids(*t, query, limit), plain_search(*t, query, limit)) << query << " limit " << limit;
        }
    }
}

// The index only saves time: when it cannot answer, the search reads every clip, says so in the
// log and still gives LIKE's answer.
TEST(ClipTextIndex, ADamagedIndexCostsTimeNotTheAnswer) {
    TestDb t;
    test::LogCapture logs;
    add_filler(*t, 2'500);
    insert_clip(*t, new_clip_record({ClipContent::Text{"a lost zebra"}, {}}, std::nullopt));
    exec(*t, "DROP TRIGGER clips_text_index_insert");
    exec(*t, "DROP TRIGGER clips_text_index_update");
    exec(*t, "DROP TRIGGER clips_text_index_delete");
    exec(*t, "DROP TABLE clips_text_index");
    const auto found = search_ids(*t, "lost zebra", 1000);
    EXPECT_EQ(found, plain_search(*t, "lost zebra", 1000));
    EXPECT_EQ(found.size(), 1u);
    EXPECT_EQ(logs.matching("[DB] Search through the text index failed, reading every clip").size(), 1u);
}

// Random pieces of the stored texts, in random ASCII case, against the plain statement.
TEST(ClipTextIndex, RandomSubstringsOfStoredClipsFindWhatTheScanFinds) {
    TestDb t;
    const std::vector<std::string> alphabet = {"a", "b", "c", "A", "B", " ", "%", "_", "\\", "\"", "é", "É",
                                               "ß", "😀", "日", "\u0301", "1", "'", "*", "-"};
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(1, 24);
    std::vector<std::vector<std::string>> texts;
    {
        auto conn = t.db->acquire();
        SQLite::Transaction tx(conn.db());
        SQLite::Statement st(conn.db(),
                             "INSERT INTO clips (content_type, text_content, content_hash, created_at, last_used_at, "
                             "uuid, is_pinned) VALUES ('text', ?, ?, '2025-01-01T00:00:00+00:00', ?, ?, ?)");
        for (int i = 0; i < 3'000; ++i) {
            std::vector<std::string> text;
            for (int n = length(rng); n > 0; --n) text.push_back(alphabet[letter(rng)]);
            std::string joined;
            for (const auto& c : text) joined += c;
            st.bind(1, joined);
            st.bind(2, "h" + std::to_string(i));
            st.bind(3, "2025-01-01T" + std::to_string(10 + i / 3600) + ":" + std::to_string(10 + i / 60 % 50) + ":" +
                           std::to_string(10 + i % 50) + "." + std::to_string(100000 + i) + "+00:00");
            st.bind(4, "u" + std::to_string(i));
            st.bind(5, i % 41 == 0 ? 1 : 0);
            st.exec();
            st.reset();
            texts.push_back(std::move(text));
        }
        tx.commit();
    }
    exec(*t, "UPDATE clips SET is_deleted = 1 WHERE id % 13 = 0");
    ASSERT_TRUE(index_complete(*t));
    expect_index_in_step(*t, "the random inserts");

    std::uniform_int_distribution<std::size_t> pick(0, texts.size() - 1);
    std::uniform_int_distribution<int> piece(1, 6);
    std::bernoulli_distribution flip(0.3);
    for (int q = 0; q < 400; ++q) {
        const auto& text = texts[pick(rng)];
        const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(piece(rng)));
        const std::size_t from = std::uniform_int_distribution<std::size_t>(0, text.size() - n)(rng);
        std::string query;
        for (std::size_t i = from; i < from + n; ++i) {
            std::string c = text[i];
            if (c.size() == 1 && std::isalpha(static_cast<unsigned char>(c[0])) && flip(rng)) {
                c[0] = static_cast<char>(std::isupper(static_cast<unsigned char>(c[0])) ? std::tolower(c[0]) : std::toupper(c[0]));
            }
            query += c;
        }
        for (std::int64_t limit : {1000, 7}) {
            ASSERT_EQ(search_ids(*t, query, limit), plain_search(*t, query, limit))
                << "query '" << query << "' limit " << limit;
        }
    }
}

// Every way the program writes clips keeps the index equal to the clips' texts.
TEST(ClipTextIndex, EveryWriterKeepsTheIndexInStep) {
    TestDb t;
    const auto a = insert_clip(*t, new_clip_record({ClipContent::Text{"first text"}, {}}, "gedit")).id;
    const auto b = insert_clip(*t, new_clip_record({ClipContent::Text{"second text"}, {}}, "gedit")).id;
    const auto picture = insert_clip(*t, new_clip_record({ClipContent::Image{bytes("png")}, {}}, "gimp")).id;
    expect_index_in_step(*t, "inserts");
    update_clip_text(*t, a, "edited text");
    expect_index_in_step(*t, "an edit");
    EXPECT_EQ(search_clips(*t, "edited", 1000).size(), 1u);
    update_clip_image(*t, picture, bytes("other png"));
    touch_clip(*t, b);
    (void)toggle_clip_pin(*t, b);
    expect_index_in_step(*t, "a picture edit, a touch and a pin");
    ASSERT_TRUE(soft_delete_clip(*t, b));
    (void)soft_delete_unpinned_clips(*t);
    expect_index_in_step(*t, "deletions");
    exec(*t, "UPDATE clips SET updated_at = '2000-01-01T00:00:00+00:00' WHERE is_deleted = 1");
    EXPECT_GT(purge_deleted_clips(*t, "2001-01-01T00:00:00+00:00"), 0);
    expect_index_in_step(*t, "the purge of tombstones");
    insert_clip(*t, new_clip_record({ClipContent::Text{"last one"}, {}}, "gedit"));
    EXPECT_GT(delete_all_clips(*t), 0);
    expect_index_in_step(*t, "clearing the history");
    EXPECT_EQ(scalar(*t, "SELECT count(*) FROM clips_text_index WHERE clips_text_index MATCH '\"text\"'"), 0);
}

// The clip database as the release before the text index left it: its schema and every kind of
// row that release writes (tests/fixtures, dumped from a history that release made).
void make_release_database(const std::filesystem::path& file) {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(test::read_text(std::filesystem::path(NIMBREL_TEST_FIXTURES_DIR) / "clip_history_release.sql"));
}

// Everything the history holds, row by row, as text.
std::string history_dump(SQLite::Database& conn) {
    std::string out;
    for (const char* sql : {"SELECT id, content_type, quote(text_content), hex(image_data), content_hash, quote(source_app), "
                            "created_at, last_used_at, use_count, is_pinned, uuid, device_id, updated_at, is_deleted "
                            "FROM clips ORDER BY id",
                            "SELECT id, clip_id, uti, hex(data) FROM clip_representations ORDER BY id",
                            "SELECT id, name, created_at FROM collections ORDER BY id",
                            "SELECT clip_id, collection_id FROM clip_collections ORDER BY 1, 2",
                            "SELECT key, value FROM sync_state ORDER BY key"}) {
        SQLite::Statement st(conn, sql);
        while (st.executeStep()) {
            for (int i = 0; i < st.getColumnCount(); ++i) out += st.getColumn(i).getString() + "|";
            out += "\n";
        }
        out += "--\n";
    }
    return out;
}

std::int64_t index_matches(DbState& db, const std::string& query) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), "SELECT count(*) FROM clips_text_index WHERE clips_text_index MATCH ?");
    st.bind(1, text_index_phrase(query));
    st.executeStep();
    return st.getColumn(0).getInt64();
}

TEST(ClipTextIndex, AReleaseDatabaseOpensAtOnceAndIsIndexedInTheBackgroundLosingNothing) {
    test::TempDir dir;
    make_release_database(dir / "nimbrel.db");
    std::string before;
    {
        SQLite::Database release((dir / "nimbrel.db").string(), SQLite::OPEN_READONLY);
        before = history_dump(release);
    }
    ASSERT_NE(before.find("quarterly report draft"), std::string::npos);
    auto clock = std::make_shared<platform::fake::FakeClock>();
    auto db = std::make_shared<DbState>(open_database(dir / "nimbrel.db", clock), clock);

    // The open read no clip: the whole history is pending, and searches read every clip meanwhile.
    EXPECT_FALSE(index_complete(*db));
    EXPECT_EQ(index_matches(*db, "report"), 0);
    const auto scanned = search_ids(*db, "report", 1000);
    EXPECT_EQ(scanned, plain_search(*db, "report", 1000));
    EXPECT_EQ(scanned.size(), 23u);

    int batches = 0;
    while (build_text_index_batch(*db, 4)) ++batches;
    EXPECT_EQ(batches, 6) << "26 clips in batches of 4";
    EXPECT_TRUE(index_complete(*db));
    EXPECT_EQ(index_matches(*db, "report"), 24) << "tombstones are indexed too; the LIKE check drops them";
    expect_index_in_step(*db, "the background build");
    for (const char* query : {"report", "REPORT", "😀", "😀 e", "café", "Café", "0% s", "_", "\\p", "<b>", "nothing"}) {
        EXPECT_EQ(search_ids(*db, query, 1000), plain_search(*db, query, 1000)) << query;
    }
    EXPECT_EQ(search_ids(*db, "report", 1000), scanned);

    // Nothing of the history is lost or changed, and a later open keeps the complete index.
    db.reset();
    auto reopened = std::make_shared<DbState>(open_database(dir / "nimbrel.db", clock), clock);
    EXPECT_TRUE(index_complete(*reopened));
    auto conn = reopened->acquire();
    EXPECT_EQ(history_dump(conn.db()), before);
}

// While the build runs the program keeps writing: rows in the pending range are the build's,
// every other row the triggers', so none is indexed twice or removed unindexed.
TEST(ClipTextIndex, WritesDuringTheBuildLeaveTheIndexInStep) {
    test::TempDir dir;
    make_release_database(dir / "nimbrel.db");
    auto clock = std::make_shared<platform::fake::FakeClock>();
    auto db = std::make_shared<DbState>(open_database(dir / "nimbrel.db", clock), clock);
    ASSERT_TRUE(build_text_index_batch(*db, 10));  // ids 1-10 indexed, 11-26 pending
    insert_clip(*db, new_clip_record({ClipContent::Text{"a report copied during the build"}, {}}, "gedit"));
    update_clip_text(*db, 3, "edited while indexed");
    update_clip_text(*db, 20, "edited while pending");
    exec(*db, "DELETE FROM clips WHERE id IN (2, 21)");
    ASSERT_TRUE(build_text_index_batch(*db, 10));
    exec(*db, "UPDATE clips SET text_content = 'edited between batches' WHERE id = 15");
    while (build_text_index_batch(*db, 10)) {
    }
    expect_index_in_step(*db, "writes during the build");
    for (const char* query : {"report", "edited", "while pending", "between", "Annual"}) {
        EXPECT_EQ(search_ids(*db, query, 1000), plain_search(*db, query, 1000)) << query;
    }
    EXPECT_EQ(index_matches(*db, "edited"), 3);
}

TEST(ClipTextIndex, QueriesTheIndexServesAndTheirPhrases) {
    const struct {
        std::string query;
        bool served;
        std::string phrase;
    } cases[] = {
        {"ab", false, "\"ab\""},
        {"abc", true, "\"abc\""},
        {"😀😀", false, "\"😀😀\""},
        {"😀😀😀", true, "\"😀😀😀\""},
        {"é\"x", true, "\"é\"\"x\""},
        {"a\"b\"", true, "\"a\"\"b\"\"\""},
        {std::string("ab\0cd", 5), false, std::string("\"ab\0cd\"", 7)},
        {"ab\xff", false, "\"ab\xff\""},
        {"NOT a OR b*", true, "\"NOT a OR b*\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_index_serves(c.query), c.served) << c.query;
        EXPECT_EQ(text_index_phrase(c.query), c.phrase) << c.query;
    }
}

}  // namespace text_index_test
}  // namespace
}  // namespace nimbrel::clipboard
