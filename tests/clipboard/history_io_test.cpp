#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/base64.hpp"
#include "clipboard/clipboard_reader.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/content_hash.hpp"
#include "clipboard/history_export.hpp"
#include "clipboard/history_import.hpp"
#include "diagnostics/tracker.hpp"
#include "diagnostics/usage_event.hpp"
#include "store_test_support.hpp"
#include "support/byte_text.hpp"
#include "support/recording_tracker.hpp"

namespace nimbrel::clipboard {
namespace {

using test::LogCapture;
using test::TempDir;
using test::TestDb;

using test_support::bytes;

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

TEST(ImportDocument, ItemRules) {
    struct Case {
        const char* name;
        std::string document;
        std::int64_t added;
    };
    const auto png = test::pattern_png(3, 2);
    const std::string png_b64 = base::base64_encode(png);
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
        EXPECT_EQ(import_history_document(*t, c.document).added, c.added) << c.name;
        EXPECT_EQ(count_clips(*t), c.added) << c.name;
    }

    TestDb t;
    auto doc = "[" + item(R"(,"content_type":"image","text_content":"ignored","image_data_b64":")" + png_b64 + "\"") + "]";
    ASSERT_EQ(import_history_document(*t, doc).added, 1);
    auto list = list_clips(*t, 10, 0);
    ASSERT_EQ(list.size(), 1u);
    auto rec = get_clip_by_id(*t, list[0].id);
    EXPECT_EQ(rec->content_type, ContentType::Image);
    EXPECT_EQ(rec->image_data, png);
    EXPECT_FALSE(rec->text_content);
    EXPECT_EQ(rec->content_hash, "import_" + base::sha256_hex(png));
}

// An import applies what a capture applies: a text above the capture cap is dropped, and picture
// bytes must be a PNG within the byte and pixel caps.
TEST(ImportDocument, CaptureRulesDecideWhatIsStored) {
    auto forged_png = [](std::uint32_t w, std::uint32_t h) {
        std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
        for (auto v : {w, h}) {
            for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
        }
        b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
        return b;
    };
    auto text_item = [](const std::string& text, std::int64_t id) {
        return item(R"(,"content_type":"text","text_content":")" + text + "\"", id);
    };
    auto image_item = [](const std::vector<std::uint8_t>& data, std::int64_t id) {
        return item(R"(,"content_type":"image","image_data_b64":")" + base::base64_encode(data) + "\"", id);
    };
    const std::string at_cap(kMaxTextBytes, 'a');
    const std::string over_cap(kMaxTextBytes + 1, 'b');
    const std::string doc = "[" + text_item(at_cap, 1) + "," + text_item(over_cap, 2) + "," +
                            item(R"(,"content_type":"html","text_content":")" + std::string(kMaxTextBytes + 1, 'c') + "\"", 3) +
                            "," + image_item(bytes("GIF89a not a picture we store"), 4) + "," +
                            image_item(forged_png(100'000, 100'000), 5) + "," + image_item(test::pattern_png(2, 2), 6) +
                            "," + image_item(forged_png(8192, 8192), 7) + "]";
    TestDb t;
    auto result = import_history_document(*t, doc);
    EXPECT_EQ(result.added, 3);  // the text at the cap and two PNG pictures within the caps
    EXPECT_EQ(result.text_too_large, 2);
    EXPECT_EQ(result.not_png, 1);
    EXPECT_EQ(result.picture_too_large, 1);
    EXPECT_EQ(count_clips(*t), 3);
    auto conn = t.db->acquire();
    SQLite::Statement st(conn.db(), "SELECT count(*) FROM clips WHERE content_type = 'image' AND hex(substr(image_data, 1, 4)) = '89504E47'");
    ASSERT_TRUE(st.executeStep());
    EXPECT_EQ(st.getColumn(0).getInt64(), 2);

    auto lines = import_report_lines(result, 1000);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second,
              "[Import] Skipped 4 items: 2 texts over 204800 bytes, 1 picture not PNG, 1 picture over the size or pixel cap");
}

// Stored in batches; a batch with an item the database refuses is stored item by item, so only that
// item is lost, and its loss is an error line with its kind and the reason, never its content.
TEST(ImportDocument, ARefusedItemCostsOnlyItselfAndIsLogged) {
    TestDb t;
    {
        auto conn = t.db->acquire();
        conn->exec("CREATE TRIGGER refuse_poison BEFORE INSERT ON clips WHEN NEW.text_content = 'poison' "
                   "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    }
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal put before a
    // temporary string.
    std::string doc = "[";
    for (int i = 0; i < 1002; ++i) {
        if (i) doc += ',';
        doc += item(std::string(R"(,"content_type":"text","text_content":"clip )").append(std::to_string(i)).append("\""), i);
    }
    doc += ',';
    doc += item(R"(,"content_type":"text","text_content":"poison")", 9000);
    doc += ']';
    LogCapture logs;
    auto result = import_history_document(*t, doc);
    EXPECT_EQ(result.added, 1002);  // a whole batch of 1000, then two of the three items of the second
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(count_clips(*t), 1002);
    auto errors = logs.matching("[Import] could not store an imported ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, framework::log::Level::Error);
    EXPECT_EQ(errors[0].message, "[Import] could not store an imported text(6B): refused by the test");

    // The same document again: everything is present but the refused item, which fails again.
    result = import_history_document(*t, doc);
    EXPECT_EQ(result.added, 0);
    EXPECT_EQ(result.already_present, 1002);
    auto lines = import_report_lines(result, 100);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, "[Import] Skipped 1002 items: 1002 already in the history");
    EXPECT_EQ(lines[1].first, framework::log::Level::Error);
    EXPECT_EQ(lines[1].second, "[Import] 1 clip could not be stored");
}

// Capture and import look every clip up by its hash; the look-up must use the hash index, not the
// list-order index that starts with is_deleted (which scans every live clip: 9 minutes for an
// import of 50,000 clips).
TEST(ImportDocument, HashLookUpsUseTheHashIndex) {
    TestDb t;
    auto conn = t.db->acquire();
    SQLite::Statement plan(conn.db(), std::string("EXPLAIN QUERY PLAN SELECT id FROM clips WHERE ") + kLiveHashMatch + " LIMIT 1");
    plan.bind(1, std::string("import_x"));
    std::string details;
    while (plan.executeStep()) details += plan.getColumn(3).getString() + "\n";
    EXPECT_NE(details.find("USING INDEX idx_clips_content_hash (content_hash=?)"), std::string::npos) << details;
}

// The history limit: an import of more clips than max_clips says how many the limit will keep.
TEST(ImportDocument, TheHistoryLimitIsReported) {
    ImportResult result;
    result.added = 50'000;
    EXPECT_EQ(imported_clips_kept(result, 500), 500);
    EXPECT_EQ(imported_clips_kept(result, 50'000), 50'000);
    EXPECT_EQ(imported_clips_kept(result, std::numeric_limits<std::uint64_t>::max()), 50'000);
    auto lines = import_report_lines(result, 500);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, framework::log::Level::Warn);
    EXPECT_EQ(lines[0].second, "[Import] The history keeps 500 clips: only 500 of the 50000 imported clips will be kept");
    EXPECT_TRUE(import_report_lines(result, 50'000).empty());
}

TEST(ImportDocument, ImportedClipsAreNewWhateverTheDocumentSays) {
    TestDb t;
    t.clock->advance(std::chrono::milliseconds(500));
    ASSERT_EQ(import_history_document(*t, "[" + item(R"(,"content_type":"text","text_content":"hello","source_app":"Kate")") + "]").added, 1);
    auto rec = get_clip_by_id(*t, list_clips(*t, 1, 0).at(0).id);
    EXPECT_EQ(rec->use_count, 1);
    EXPECT_FALSE(rec->is_pinned);
    EXPECT_EQ(rec->created_at, "2025-12-06T05:46:40.500+00:00");
    EXPECT_EQ(rec->source_app, "Kate");
    EXPECT_EQ(rec->content_hash, "import_" + base::sha256_hex(std::string_view("hello")));

    // A captured clip with the same text does not stop the import (the hash forms differ) ...
    insert_clip(*t, new_clip_record({ClipContent::Text{"again"}, {}}, std::nullopt));
    const std::string doc = "[" + item(R"(,"content_type":"text","text_content":"again")") + "]";
    EXPECT_EQ(import_history_document(*t, doc).added, 1);
    // ... an earlier import does, until it is deleted.
    EXPECT_EQ(import_history_document(*t, doc).added, 0);
    auto imported = find_by_hash(*t, import_hash("again"));
    ASSERT_TRUE(imported);
    soft_delete_clip(*t, imported->id);
    EXPECT_EQ(import_history_document(*t, doc).added, 1);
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
    std::shared_ptr<nimbrel::test::RecordingTracker> usage = std::make_shared<nimbrel::test::RecordingTracker>();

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

TEST_F(IoCommands, ExportWithNeitherDownloadsNorDesktopGoesToTheHomeFolder) {
    insert_clip(*db, new_clip_record({ClipContent::Text{"kept"}, {}}, std::nullopt));
    auto saved = t.call("export_history_to_file");
    ASSERT_TRUE(saved.ok) << saved.value;
    EXPECT_EQ(saved.value, (home / today_name()).string());
    EXPECT_TRUE(std::filesystem::is_regular_file(home / today_name()));
}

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
        "    \"image_data_b64\": \"" + base::base64_encode(png) + "\",\n"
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
    ASSERT_EQ(usage->all().size(), 2u);
    EXPECT_EQ(usage->all()[1].name, "history_exported");
    EXPECT_EQ(usage->all()[1].properties, (nlohmann::json{{"clip_count", 2}}));

    std::filesystem::remove(home / "dl" / today_name());
    std::filesystem::create_directory(home / "dl" / today_name());  // cannot be replaced by a file
    auto failed = t.call("export_history_to_file");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "Failed to write: Is a directory");
    EXPECT_EQ(usage->all().size(), 2u) << "a failed export reports nothing";
    EXPECT_EQ(usage->all()[1].properties, (nlohmann::json{{"clip_count", 2}}));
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
    ASSERT_EQ(usage->all().size(), 1u);
    EXPECT_EQ(usage->all()[0].name, "history_imported");
    EXPECT_EQ(usage->all()[0].properties, (nlohmann::json{{"clip_count", 0}}));

    auto bad = t.call("import_history", {{"json", "[1]"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "item 1: expected an object or an array at line 1 column 3");
    EXPECT_EQ(usage->all().size(), 1u) << "a rejected import reports nothing";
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
