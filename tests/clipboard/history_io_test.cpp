#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "clipboard/base64.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/content_hash.hpp"
#include "clipboard/history_export.hpp"
#include "clipboard/history_import.hpp"
#include "diagnostics/tracker.hpp"
#include "store_test_support.hpp"

namespace nimbrel::clipboard {
namespace {

using test::LogCapture;
using test::TempDir;
using test::TestDb;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::int64_t count_clips(DbState& db) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), "SELECT count(*) FROM clips");
    st.executeStep();
    return st.getColumn(0).getInt64();
}

std::string item(const std::string& extra_fields, std::int64_t id = 1) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"created_at":"2024-01-01T00:00:00+00:00","last_used_at":"2024-01-02T00:00:00+00:00","use_count":9,"is_pinned":true)" +
           extra_fields + "}";
}

struct RecordingTracker final : diagnostics::UsageTracker {
    std::vector<diagnostics::UsageEvent> events;
    bool enqueue(diagnostics::UsageEvent e) override {
        events.push_back(std::move(e));
        return true;
    }
};

TEST(ImportDocument, ItemRules) {
    struct Case {
        const char* name;
        std::string document;
        std::int64_t added;
    };
    const std::string png_b64 = base64_encode(bytes("\x89PNG pixels"));
    const Case cases[] = {
        {"empty document", "[]", 0},
        {"text item", "[" + item(R"(,"content_type":"text","text_content":"hello","source_app":"Kate")") + "]", 1},
        {"empty text is allowed", "[" + item(R"(,"content_type":"text","text_content":"")") + "]", 1},
        {"text missing", "[" + item(R"(,"content_type":"text")") + "]", 0},
        {"text null", "[" + item(R"(,"content_type":"html","text_content":null)") + "]", 0},
        {"unknown type is text", "[" + item(R"(,"content_type":"rtf","text_content":"x")") + "]", 1},
        {"image without data", "[" + item(R"(,"content_type":"image","text_content":"t")") + "]", 0},
        {"image with empty data", "[" + item(R"(,"content_type":"image","image_data_b64":"")") + "]", 0},
        {"image badly padded", "[" + item(R"(,"content_type":"image","image_data_b64":"YQ")") + "]", 0},
        {"same text twice is stored once",
         "[" + item(R"(,"content_type":"text","text_content":"dup")") + "," +
             item(R"(,"content_type":"html","text_content":"dup")", 2) + "]",
         1},
        {"array form",
         R"([[5,"text","from an array",null,null,"2024-01-01T00:00:00+00:00","2024-01-01T00:00:00+00:00",1,false]])", 1},
        {"unknown keys are ignored",
         "[" + item(R"(,"content_type":"text","text_content":"k","extra":{"a":[1,{"b":2}]},"more":3.5)") + "]", 1},
    };
    for (const auto& c : cases) {
        TestDb t;
        EXPECT_EQ(import_history_document(*t, c.document), c.added) << c.name;
        EXPECT_EQ(count_clips(*t), c.added) << c.name;
    }

    TestDb t;
    auto doc = "[" + item(R"(,"content_type":"image","text_content":"ignored","image_data_b64":")" + png_b64 + "\"") + "]";
    ASSERT_EQ(import_history_document(*t, doc), 1);
    auto list = list_clips(*t, 10, 0);
    ASSERT_EQ(list.size(), 1u);
    auto rec = get_clip_by_id(*t, list[0].id);
    EXPECT_EQ(rec->content_type, ContentType::Image);
    EXPECT_EQ(rec->image_data, bytes("\x89PNG pixels"));
    EXPECT_FALSE(rec->text_content);
    EXPECT_EQ(rec->content_hash, "import_" + sha256_hex(bytes("\x89PNG pixels")));
}

TEST(ImportDocument, ImportedClipsAreNewWhateverTheDocumentSays) {
    TestDb t;
    t.clock->advance(std::chrono::milliseconds(500));
    ASSERT_EQ(import_history_document(*t, "[" + item(R"(,"content_type":"text","text_content":"hello","source_app":"Kate")") + "]"), 1);
    auto rec = get_clip_by_id(*t, list_clips(*t, 1, 0).at(0).id);
    EXPECT_EQ(rec->use_count, 1);
    EXPECT_FALSE(rec->is_pinned);
    EXPECT_EQ(rec->created_at, "2025-12-06T05:46:40.500+00:00");
    EXPECT_EQ(rec->source_app, "Kate");
    EXPECT_EQ(rec->content_hash, "import_" + sha256_hex(std::string_view("hello")));

    // A captured clip with the same text does not stop the import (the hash forms differ) ...
    insert_clip(*t, new_clip_record({ClipContent::Text{"again"}, {}}, std::nullopt));
    const std::string doc = "[" + item(R"(,"content_type":"text","text_content":"again")") + "]";
    EXPECT_EQ(import_history_document(*t, doc), 1);
    // ... an earlier import does, until it is deleted.
    EXPECT_EQ(import_history_document(*t, doc), 0);
    auto imported = find_by_hash(*t, import_hash("again"));
    ASSERT_TRUE(imported);
    soft_delete_clip(*t, imported->id);
    EXPECT_EQ(import_history_document(*t, doc), 1);
}

TEST(ImportDocument, ABadDocumentStoresNothingAndSaysWhere) {
    struct Case {
        const char* name;
        std::string document;
        std::string error;
    };
    const std::string good = item(R"(,"content_type":"text","text_content":"first")");
    const std::string no_created =
        R"({"id":2,"content_type":"text","text_content":"second","last_used_at":"x","use_count":1,"is_pinned":false})";
    const Case cases[] = {
        {"second item lacks created_at", "[" + good + ",\n" + no_created + "]",
         "item 2: missing field `created_at` at line 2 column 105"},
        {"a key given twice", "[" + item(R"(,"content_type":"text","text_content":"a","text_content":"b")") + "]",
         "item 1: `text_content` is given twice at line 1 column 179"},
        {"an unknown key given twice", "[" + item(R"(,"content_type":"text","x":1,"x":2)") + "]",
         "item 1: a key is given twice at line 1 column 155"},
        {"wrong type", "[" + item(R"(,"content_type":"text","text_content":7)") + "]",
         "item 1: invalid type for `text_content`, expected a string or null at line 1 column 160"},
        {"float id", R"([{"id":1.5}])", "item 1: invalid type for `id`, expected a 64-bit integer at line 1 column 6"},
        {"id out of range", R"([{"id":9223372036854775808}])",
         "item 1: `id` is out of range for a 64-bit integer at line 1 column 6"},
        {"object value for a known key", R"([{"content_type":{"secret":1}}])",
         "item 1: invalid type for `content_type`, expected a string at line 1 column 16"},
        {"not an array", R"({"id":1})", "expected an array of clips at line 1 column 1"},
        {"scalar item", R"([1])", "item 1: expected an object or an array at line 1 column 3"},
        {"short array item", R"([[1,"text"]])", "item 1: invalid length 2, expected 9 values at line 1 column 11"},
        {"long array item", R"([[1,"text",null,null,null,"a","b",1,true,"secret"]])",
         "item 1: invalid length, expected 9 values at line 1 column 49"},
        {"syntax error", "[\n  {\"id\": secret-token}\n]", "syntax error while parsing value - invalid literal at line 2 column 10"},
        {"cut short", "[" + good, "syntax error while parsing array - unexpected end of input; expected ']' at line 1 column 169"},
        {"empty", "", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
        {"trailing text", "[] secret", "syntax error while parsing value - invalid literal at line 1 column 4"},
    };
    for (const auto& c : cases) {
        TestDb t;
        try {
            import_history_document(*t, c.document);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ImportError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.name;
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << c.name << ": echoes the document";
        }
        EXPECT_EQ(count_clips(*t), 0) << c.name;
    }
}

struct IoCommands : ::testing::Test {
    test::TestApp t;
    TempDir home;
    std::shared_ptr<DbState> db;
    std::shared_ptr<diagnostics::Tracker> tracker = std::make_shared<diagnostics::Tracker>();
    std::shared_ptr<RecordingTracker> usage = std::make_shared<RecordingTracker>();

    void SetUp() override {
        t.fake.env->set("HOME", home.path().string());
        t.fake.env->set("XDG_CONFIG_HOME", (home / "config").string());
        db = std::make_shared<DbState>(open_database(home / "nimbrel.db", t.fake.clock), t.fake.clock);
        t.app->state().manage(db);
        t.app->state().manage(tracker);
        *tracker->slot.lock() = usage;
    }
    std::string today_name() const { return export_file_name(*t.fake.clock); }
};

TEST_F(IoCommands, ExportWritesTheDocumentToDownloadsThenDesktop) {
    auto png = bytes("\x89PNG\r\n\x1a\nbytes");
    insert_clip(*db, new_clip_record({ClipContent::Text{"first \"quoted\"\nline"}, {}}, "Kate"));
    t.fake.clock->advance(std::chrono::seconds(1));
    auto img = insert_clip(*db, new_clip_record({ClipContent::Image{png}, {}}, std::nullopt));
    t.fake.clock->advance(std::chrono::seconds(1));
    auto gone = insert_clip(*db, new_clip_record({ClipContent::Text{"deleted"}, {}}, std::nullopt));
    soft_delete_clip(*db, gone.id);

    auto text = t.call("export_history");
    ASSERT_TRUE(text.ok) << text.value;
    const std::string expected =
        "[\n"
        "  {\n"
        "    \"id\": 1,\n"
        "    \"content_type\": \"text\",\n"
        "    \"text_content\": \"first \\\"quoted\\\"\\nline\",\n"
        "    \"image_data_b64\": null,\n"
        "    \"source_app\": \"Kate\",\n"
        "    \"created_at\": \"2025-12-06T05:46:40+00:00\",\n"
        "    \"last_used_at\": \"2025-12-06T05:46:40+00:00\",\n"
        "    \"use_count\": 1,\n"
        "    \"is_pinned\": false\n"
        "  },\n"
        "  {\n"
        "    \"id\": 2,\n"
        "    \"content_type\": \"image\",\n"
        "    \"text_content\": null,\n"
        "    \"image_data_b64\": \"" + base64_encode(png) + "\",\n"
        "    \"source_app\": null,\n"
        "    \"created_at\": \"2025-12-06T05:46:41+00:00\",\n"
        "    \"last_used_at\": \"2025-12-06T05:46:41+00:00\",\n"
        "    \"use_count\": 1,\n"
        "    \"is_pinned\": false\n"
        "  }\n"
        "]";
    EXPECT_EQ(text.value, expected);
    (void)img;

    // No Downloads folder: the Desktop. Then Downloads once it exists, replacing the day's file.
    std::filesystem::create_directories(home / "Desktop");
    LogCapture logs;
    auto first = t.call("export_history_to_file");
    ASSERT_TRUE(first.ok) << first.value;
    EXPECT_EQ(first.value, (home / "Desktop" / today_name()).string());
    std::filesystem::create_directories(home / "config");
    std::filesystem::create_directories(home / "dl");
    std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n";
    std::ofstream(home / "dl" / today_name()) << "an older export of today";
    auto second = t.call("export_history_to_file");
    ASSERT_TRUE(second.ok) << second.value;
    EXPECT_EQ(second.value, (home / "dl" / today_name()).string());
    EXPECT_EQ(test::read_text(home / "dl" / today_name()), expected);
    EXPECT_EQ(logs.matching("[Export] Saved to " + (home / "dl" / today_name()).string()).size(), 1u);
    ASSERT_EQ(usage->events.size(), 2u);
    EXPECT_EQ(usage->events[1].name, "history_exported");
    EXPECT_EQ(usage->events[1].properties, (nlohmann::json{{"clip_count", 2}}));

    std::filesystem::remove(home / "dl" / today_name());
    std::filesystem::create_directory(home / "dl" / today_name());  // cannot be replaced by a file
    auto failed = t.call("export_history_to_file");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "Failed to write: Is a directory");
    EXPECT_EQ(usage->events.size(), 2u) << "a failed export reports nothing";
    EXPECT_EQ(usage->events[1].properties, (nlohmann::json{{"clip_count", 2}}));
}

TEST_F(IoCommands, EmptyHistoryExportsAnEmptyArray) {
    EXPECT_EQ(t.call("export_history").value, "[]");
}

TEST_F(IoCommands, ExportThenImportIntoAnotherDatabaseRoundTrips) {
    insert_clip(*db, new_clip_record({ClipContent::Html{"<b>bold</b>", "bold"}, {}}, "Firefox"));
    insert_clip(*db, new_clip_record({ClipContent::FilePath{"/home/u/a.txt\n/home/u/b.txt"}, {}}, std::nullopt));
    insert_clip(*db, new_clip_record({ClipContent::Image{test::pattern_png(5, 5)}, {}}, "Gimp"));
    insert_clip(*db, new_clip_record({ClipContent::Text{"ünïcödé ✓"}, {}}, std::nullopt));
    auto document = t.call("export_history").value.get<std::string>();

    test::TestApp other;
    TempDir other_dir;
    auto other_db = std::make_shared<DbState>(open_database(other_dir / "nimbrel.db", other.fake.clock), other.fake.clock);
    other.app->state().manage(other_db);
    other.app->state().manage(std::make_shared<diagnostics::Tracker>());
    auto r = other.call("import_history", {{"json", document}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, 4);
    auto again = other.call("export_history").value.get<std::string>();
    auto a = nlohmann::json::parse(document);
    auto b = nlohmann::json::parse(again);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (const char* key : {"content_type", "text_content", "image_data_b64", "source_app"}) {
            EXPECT_EQ(a[i][key], b[i][key]) << i << " " << key;
        }
    }
    EXPECT_EQ(other.call("import_history", {{"json", document}}).value, 0) << "a re-import adds nothing";
}

TEST_F(IoCommands, ImportReportsTheCountEvenWhenZero) {
    auto r = t.call("import_history", {{"json", "[]"}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, 0);
    ASSERT_EQ(usage->events.size(), 1u);
    EXPECT_EQ(usage->events[0].name, "history_imported");
    EXPECT_EQ(usage->events[0].properties, (nlohmann::json{{"clip_count", 0}}));

    auto bad = t.call("import_history", {{"json", "[1]"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "item 1: expected an object or an array at line 1 column 3");
    EXPECT_EQ(usage->events.size(), 1u) << "a rejected import reports nothing";
}

TEST_F(IoCommands, ImportFromFileReadsOnlyARegularFile) {
    const std::string doc = "[" + item(R"(,"content_type":"text","text_content":"from a file")") + "]";
    std::ofstream(home / "export.json") << doc;
    std::filesystem::create_symlink(home / "export.json", home / "link.json");
    LogCapture logs;
    auto r = t.call("import_history_from_file", {{"path", (home / "link.json").string()}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(logs.matching("[Import] Imported 1 clips from " + (home / "link.json").string()).size(), 1u);

    ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
    {
        std::ofstream big(home / "big.json");
    }
    std::filesystem::resize_file(home / "big.json", kMaxImportFileBytes + 1);  // sparse: nothing is written
    std::ofstream(home / "latin1.json", std::ios::binary) << "[\"caf\xe9\"]";
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {(home / "absent.json").string(), "Read error: No such file or directory"},
        {home.path().string(), "Read error: not a regular file"},
        {(home / "fifo").string(), "Read error: not a regular file"},
        {(home / "big.json").string(), "Read error: file is larger than 1073741824 bytes"},
        {(home / "latin1.json").string(), "Read error: stream did not contain valid UTF-8 (at byte 5)"},
        {"", "Read error: Invalid argument"},
    };
    for (const auto& c : cases) {
        auto e = t.call("import_history_from_file", {{"path", c.path}});
        EXPECT_FALSE(e.ok) << c.path;
        EXPECT_EQ(e.value, c.error) << c.path;
    }
    EXPECT_EQ(count_clips(*db), 1);
}

}  // namespace
}  // namespace nimbrel::clipboard
