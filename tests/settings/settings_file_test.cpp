#include "settings/settings_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <regex>

#include "settings/ignored_apps.hpp"
#include "settings/translate_prompt_migration.hpp"
#include "log_capture.hpp"
#include "support/without_read_override.hpp"
#include "test_support.hpp"

namespace nimbrel::settings {
namespace {

using ::testing::HasSubstr;

const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST(SettingsDefaults, HoldEveryDefaultAndAFreshClientId) {
    auto a = settings::default_settings();
    auto b = settings::default_settings();
    EXPECT_EQ(a.hotkey, "Shift+CmdOrCtrl+V");
    EXPECT_EQ(a.max_clips, 500u);
    EXPECT_EQ(a.ignored_apps, (std::vector<std::string>{"1Password", "Keychain Access", "KeePassXC", "Bitwarden",
                                                         "Dashlane", "LastPass", "Enpass"}));
    EXPECT_EQ(a.font_size, 12u);
    EXPECT_EQ(a.translate_model, "gemini-3.1-flash-lite-preview");
    EXPECT_EQ(a.translate_prompt.size(), 331u);
    EXPECT_EQ(a.language, "system");
    EXPECT_FALSE(a.last_save_dir.has_value());
    EXPECT_TRUE(std::regex_match(a.client_id, kUuidV4)) << a.client_id;
    EXPECT_NE(a.client_id, b.client_id);
}

// Each row is a settings.json text and whether the strict reader accepts it.
struct ParseCase {
    const char* name;
    std::string text;
    bool accepted;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class SettingsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SettingsParse, AcceptsOnlyWellFormedFiles) {
    const auto& c = GetParam();
    EXPECT_EQ(settings::parse_settings_text(c.text).has_value(), c.accepted) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsParse,
    ::testing::Values(
        ParseCase{"minimal_object", R"({"hotkey":"A","max_clips":3})", true},
        ParseCase{"missing_hotkey", R"({"max_clips":3})", false},
        ParseCase{"missing_max_clips", R"({"hotkey":"A"})", false},
        ParseCase{"unknown_key_well_formed", R"({"hotkey":"A","max_clips":3,"extra":{"x":[1,2]}})", true},
        ParseCase{"unknown_key_malformed", R"({"hotkey":"A","max_clips":3,"extra":[1,}})", false},
        ParseCase{"duplicate_key", R"({"hotkey":"A","max_clips":3,"hotkey":"B"})", false},
        ParseCase{"alias_and_key_together",
                  R"({"hotkey":"A","max_clips":3,"translate_first_language":"de","translate_target_language":"fr"})",
                  false},
        ParseCase{"null_text", R"({"hotkey":null,"max_clips":3})", false},
        ParseCase{"null_last_save_dir", R"({"hotkey":"A","max_clips":3,"last_save_dir":null})", true},
        ParseCase{"fractional_max_clips", R"({"hotkey":"A","max_clips":3.0})", false},
        ParseCase{"exponent_max_clips", R"({"hotkey":"A","max_clips":1e3})", false},
        ParseCase{"negative_max_clips", R"({"hotkey":"A","max_clips":-1})", false},
        ParseCase{"max_clips_u64_max", R"({"hotkey":"A","max_clips":18446744073709551615})", true},
        ParseCase{"font_size_over_u32", R"({"hotkey":"A","max_clips":1,"font_size":4294967296})", false},
        ParseCase{"bool_as_string", R"({"hotkey":"A","max_clips":1,"tray_only":"true"})", false},
        ParseCase{"ignored_apps_not_strings", R"({"hotkey":"A","max_clips":1,"ignored_apps":["a",1]})", false},
        ParseCase{"positions_one_number", R"({"hotkey":"A","max_clips":1,"translate_popup_positions":{"m":[1]}})",
                  false},
        ParseCase{"positions_three_numbers",
                  R"({"hotkey":"A","max_clips":1,"translate_popup_positions":{"m":[1,2,3]}})", false},
        ParseCase{"positions_beyond_i32",
                  R"({"hotkey":"A","max_clips":1,"translate_popup_positions":{"m":[2147483648,0]}})", false},
        ParseCase{"positions_duplicate_monitor_key",
                  R"({"hotkey":"A","max_clips":1,"translate_popup_positions":{"m":[1,2],"m":[3,4]}})", true},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF{\"hotkey\":\"A\",\"max_clips\":1}", false},
        ParseCase{"text_after_value", R"({"hotkey":"A","max_clips":1} x)", false},
        ParseCase{"whitespace_around", " \t\r\n{\"hotkey\":\"A\",\"max_clips\":1}\n ", true},
        ParseCase{"invalid_utf8", "{\"hotkey\":\"\xFF\",\"max_clips\":1}", false},
        ParseCase{"array_two_elements", R"(["A",3])", true},
        ParseCase{"array_one_element", R"(["A"])", false},
        ParseCase{"array_twenty_one_elements",
                  R"(["A",3,[],"S",12,"R","C",false,"id",false,false,"m","p","auto","auto","","","system",{},null,1])",
                  false},
        ParseCase{"array_twenty_elements",
                  R"(["A",3,[],"S",12,"R","C",false,"id",false,false,"m","p","auto","auto","","","system",{},null])",
                  true},
        ParseCase{"number_root", "42", false},
        ParseCase{"empty", "", false}),
    [](const ::testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.name); });

TEST(SettingsParse, PartialFileTakesDefaultsWithEmptyIgnoredApps) {
    auto s = settings::parse_settings_text(R"({"hotkey":"Alt+X","max_clips":7})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->hotkey, "Alt+X");
    EXPECT_EQ(s->max_clips, 7u);
    EXPECT_TRUE(s->ignored_apps.empty());
    EXPECT_EQ(s->screenshot_hotkey, "Shift+CmdOrCtrl+A");
    EXPECT_TRUE(std::regex_match(s->client_id, kUuidV4));
    auto again = settings::parse_settings_text(R"({"hotkey":"Alt+X","max_clips":7})");
    EXPECT_NE(s->client_id, again->client_id);
}

TEST(SettingsParse, ArrayFormEqualsObjectFormAndAliasFillsFirstLanguage) {
    auto arr = settings::parse_settings_text(R"(["Alt+X",7])");
    auto obj = settings::parse_settings_text(R"({"hotkey":"Alt+X","max_clips":7})");
    ASSERT_TRUE(arr && obj);
    arr->client_id = obj->client_id;
    EXPECT_EQ(*arr, *obj);

    auto alias = settings::parse_settings_text(R"({"hotkey":"A","max_clips":1,"translate_target_language":"de-DE"})");
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->translate_first_language, "de-DE");
}

TEST(SettingsParse, OutOfRangeValuesInTheFileAreKept) {
    auto s = settings::parse_settings_text(R"({"hotkey":"A","max_clips":0,"font_size":99})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->max_clips, 0u);
    EXPECT_EQ(s->font_size, 99u);
    auto d = settings::parse_settings_text(R"({"hotkey":"A","max_clips":1,"translate_popup_positions":{"m":[1,2],"m":[-3,4]}})");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->translate_popup_positions.at("m"), (std::pair<std::int32_t, std::int32_t>{-3, 4}));
}

TEST(SettingsFile, WritesTheExactPrettyLayout) {
    settings::Settings s = settings::default_settings();
    s.client_id = "00000000-0000-4000-8000-000000000000";
    s.ignored_apps = {"Ke\"y", "tab\there"};
    s.translate_prompt = "a\x01" "b";
    s.translate_popup_positions = {{"1920x1080@0,0", {-5, 10}}};
    s.last_save_dir = std::string("/home/u/Pictures");
    const std::string expected =
        "{\n"
        "  \"hotkey\": \"Shift+CmdOrCtrl+V\",\n"
        "  \"max_clips\": 500,\n"
        "  \"ignored_apps\": [\n"
        "    \"Ke\\\"y\",\n"
        "    \"tab\\there\"\n"
        "  ],\n"
        "  \"screenshot_hotkey\": \"Shift+CmdOrCtrl+A\",\n"
        "  \"font_size\": 12,\n"
        "  \"recording_hotkey\": \"Shift+CmdOrCtrl+R\",\n"
        "  \"scroll_capture_hotkey\": \"Shift+CmdOrCtrl+S\",\n"
        "  \"sync_enabled\": false,\n"
        "  \"client_id\": \"00000000-0000-4000-8000-000000000000\",\n"
        "  \"tray_only\": false,\n"
        "  \"show_on_copy\": false,\n"
        "  \"translate_model\": \"gemini-3.1-flash-lite-preview\",\n"
        "  \"translate_prompt\": \"a\\u0001b\",\n"
        "  \"translate_first_language\": \"auto\",\n"
        "  \"translate_second_language\": \"auto\",\n"
        "  \"translate_selection_hotkey\": \"\",\n"
        "  \"translate_silent_hotkey\": \"\",\n"
        "  \"language\": \"system\",\n"
        "  \"translate_popup_positions\": {\n"
        "    \"1920x1080@0,0\": [\n"
        "      -5,\n"
        "      10\n"
        "    ]\n"
        "  },\n"
        "  \"last_save_dir\": \"/home/u/Pictures\"\n"
        "}";
    EXPECT_EQ(settings::serialize_settings(s), expected);

    s.ignored_apps.clear();
    s.translate_popup_positions.clear();
    s.last_save_dir.reset();
    auto text = settings::serialize_settings(s);
    EXPECT_THAT(text, HasSubstr("  \"ignored_apps\": [],\n"));
    EXPECT_THAT(text, HasSubstr("  \"translate_popup_positions\": {},\n  \"last_save_dir\": null\n}"));
}

TEST(SettingsFile, SaveThenLoadRoundTripsAndTwoSavesAreIdentical) {
    testing::TempDir dir;
    settings::Settings s = settings::default_settings();
    s.language = "de-DE";
    s.translate_popup_positions = {{"a", {1, 2}}, {"b", {3, 4}}};
    ASSERT_TRUE(settings::save_settings_file(s, dir.path()));
    auto first = testing::read_file(dir / "settings.json");
    ASSERT_TRUE(settings::save_settings_file(s, dir.path()));
    EXPECT_EQ(testing::read_file(dir / "settings.json"), first);
    EXPECT_NE(first.back(), '\n');
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
    EXPECT_EQ(settings::load_settings(dir.path()), s);
}

TEST(SettingsFile, MissingFileGivesDefaultsAndWritesNothing) {
    testing::TempDir dir;
    auto s = settings::load_settings(dir.path());
    EXPECT_EQ(s.ignored_apps.size(), 7u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SettingsFile, CorruptFileIsKeptOnceAndLeftInPlace) {
    testing::TempDir dir;
    const std::string broken = R"({"hotkey":"Alt+Q","max_clips":)";
    testing::write_file(dir / "settings.json", broken);
    auto s = settings::load_settings(dir.path());
    EXPECT_EQ(s.hotkey, "Shift+CmdOrCtrl+V");
    EXPECT_EQ(s.ignored_apps.size(), 7u);
    EXPECT_EQ(testing::read_file(dir / "settings.json"), broken);
    settings::load_settings(dir.path());  // the same bytes again: no second copy
    int copies = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) {
            ++copies;
            EXPECT_EQ(testing::read_file(e.path()), broken);
        }
    }
    EXPECT_EQ(copies, 1);
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Something other than a file in the place of settings.json: defaults, a warning that says what
// is there, and no empty "copy" of it.
TEST(SettingsFile, AFolderOrPipeInPlaceOfTheFileIsReportedNotCopied) {
    for (const char* kind : {"folder", "pipe"}) {
        testing::TempDir dir;
        auto path = dir / "settings.json";
        if (std::string(kind) == "folder") {
            std::filesystem::create_directories(path / "inside");
        } else {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        auto& logs = testing::LogCapture::instance();
        logs.clear();
        // A pipe without a writer used to block the start for good: load on the side and give
        // the reader its end of file if it is still waiting after five seconds.
        auto loading = std::async(std::launch::async, [&] { return settings::load_settings(dir.path()); });
        if (loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "load_settings blocked on the " << kind;
            ::close(::open(path.c_str(), O_RDWR));
        }
        auto s = loading.get();
        EXPECT_EQ(s.hotkey, "Shift+CmdOrCtrl+V") << kind;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"}) << kind;
        const std::string what = std::string(kind) == "folder" ? " is a folder, not a settings file" : " is a named pipe";
        EXPECT_TRUE(logs.contains(path.string() + what)) << kind;
    }
}

// A file that cannot be read is neither treated as missing nor left to be overwritten: it is
// moved aside with its bytes, and the user is told where.
TEST(SettingsFile, AnUnreadableFileIsMovedAsideNotOverwritten) {
    testing::TempDir dir;
    const std::string mine = R"({"hotkey":"Alt+Q","max_clips":9})";
    testing::write_file(dir / "settings.json", mine);
    ::chmod((dir / "settings.json").c_str(), 0);
    auto& logs = testing::LogCapture::instance();
    logs.clear();
    settings::Settings s;
    {
        test::WithoutReadOverride unprivileged;
        s = settings::load_settings(dir.path());
    }
    EXPECT_EQ(s.hotkey, "Shift+CmdOrCtrl+V");
    auto names = names_in(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("settings.json.unreadable-", 0), 0u) << names[0];
    EXPECT_EQ(testing::read_file(dir / names[0]), mine);
    EXPECT_TRUE(logs.contains("[Settings] settings.json could not be read (Permission denied); moved it to " +
                              (dir / names[0]).string()));

    // The next save writes a new file beside it.
    ASSERT_TRUE(settings::save_settings_file(s, dir.path()));
    EXPECT_EQ(testing::read_file(dir / names[0]), mine);
}

std::string with_line_ends(std::string text, const std::string& eol) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += eol;
        else out += c;
    }
    return out;
}

TEST(TranslatePromptMigration, ReplacesOnlyExactLegacyDefaults) {
    const auto& legacy = settings::legacy_translate_prompts();
    ASSERT_EQ(legacy.size(), 4u);
    EXPECT_EQ(legacy[0].size(), 264u);
    EXPECT_EQ(legacy[1].size(), 593u);
    EXPECT_EQ(legacy[2].size(), 530u);
    EXPECT_EQ(legacy[3].size(), 265u);

    struct Row {
        std::string stored;
        bool migrated;
    };
    const std::vector<Row> rows = {
        {legacy[0], true},
        {legacy[1], true},
        {legacy[2], true},
        {legacy[3], true},
        {with_line_ends(legacy[0], "\r\n"), true},
        {with_line_ends(legacy[0], "\r"), true},
        {legacy[0] + "\n", false},
        {with_line_ends(settings::default_translate_prompt(), "\r\n"), false},
        {"my own prompt", false},
    };
    for (const auto& row : rows) {
        settings::Settings s = settings::default_settings();
        s.translate_prompt = row.stored;
        settings::migrate_translate_prompt(s);
        EXPECT_EQ(s.translate_prompt, row.migrated ? settings::default_translate_prompt() : row.stored) << row.stored;
    }
}

TEST(IgnoredApps, MatchesTrimmedCaseFoldedEntriesOfThreeOrMoreCharacters) {
    struct Row {
        std::vector<std::string> entries;
        std::string name;
        bool matches;
    };
    const std::vector<Row> rows = {
        {{"KeePassXC"}, "keepassxc", true},
        {{"KeePassXC"}, "KeePassXC-Portable", true},
        {{"  bitwarden \t"}, "Bitwarden", true},
        {{"ke"}, "keepassxc", false},
        {{"  "}, "anything", false},
        {{}, "keepassxc", false},
        {{"KeePassXC"}, "", false},
        {{"ÄBC"}, "xäbcx", true},
        {{"äb"}, "äbc", false},
        {{"zzz", "pass"}, "1Password", true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(settings::matches_ignored_app(r.entries, r.name), r.matches) << r.name;
    }
}

}  // namespace
}  // namespace nimbrel::settings
