#include "app/settings_commands/settings_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "i18n/localize.hpp"
#include "hotkey_fixture.hpp"
#include "support/small_tmpfs.hpp"

namespace nimbrel::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class SettingsCommands : public HotkeyFixture {
protected:
    std::vector<nlohmann::json> language_events;

    void SetUp() override {
        HotkeyFixture::SetUp();
        app->events().listen("language-changed", [this](const nlohmann::json& p) { language_events.push_back(p); });
    }

    settings::Settings record() { return settings->snapshot(); }
    settings::Settings file_record() {
        auto parsed = settings::parse_settings_text(file_text());
        EXPECT_TRUE(parsed.has_value());
        return parsed.value_or(settings::Settings{});
    }
};

TEST_F(SettingsCommands, GetSettingsAnswersWithTheWholeRecord) {
    {
        auto s = settings->lock();
        s->max_clips = 77;
        s->translate_popup_positions["1920x1080@0,0"] = {-5, 10};
    }
    auto answer = call("get_settings");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value.size(), 20u);
    EXPECT_EQ(answer.value, nlohmann::json::parse(settings::settings_to_json(record()).dump()));
    EXPECT_EQ(answer.value["max_clips"], 77);
    EXPECT_EQ(answer.value["translate_popup_positions"]["1920x1080@0,0"], nlohmann::json::array({-5, 10}));
    EXPECT_TRUE(answer.value["last_save_dir"].is_null());
}

TEST_F(SettingsCommands, SavingStoresTheFormAndMovesAChangedHotkey) {
    auto payload = form();
    payload["hotkey"] = "CmdOrCtrl+Alt+K";
    payload["maxClips"] = 1000000;
    payload["ignoredApps"] = {"Vault"};
    payload["trayOnly"] = true;
    payload["translatePrompt"] = "p";
    auto answer = call("save_settings", payload);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_TRUE(answer.value.is_null());

    auto r = record();
    EXPECT_EQ(r.hotkey, "CmdOrCtrl+Alt+K");
    EXPECT_EQ(r.max_clips, 1000000u);
    EXPECT_THAT(r.ignored_apps, ElementsAre("Vault"));
    EXPECT_TRUE(r.tray_only);
    EXPECT_EQ(r.translate_prompt, "p");
    EXPECT_EQ(file_record(), r);
    EXPECT_THAT(fake.global_shortcuts->calls(), ElementsAre("unregister Ctrl+Shift+V", "register Ctrl+Alt+K"));
    fake.global_shortcuts->press("Ctrl+Alt+K");
    EXPECT_EQ(toggles, 1);
    EXPECT_THAT(language_events, IsEmpty());
}

TEST_F(SettingsCommands, TheSamePayloadTwiceTouchesNoHotkeyAndAnnouncesNothing) {
    auto payload = form();
    payload["language"] = "de-DE";
    ASSERT_TRUE(call("save_settings", payload).ok);
    EXPECT_THAT(language_events, ElementsAre("de-DE"));
    EXPECT_EQ(i18n::process_i18n()->current_tag(), "de-DE") << "the native texts did not follow";
    const auto loads = i18n::process_i18n()->loads();
    fake.global_shortcuts->clear_calls();
    std::filesystem::remove(folder() / "settings.json");

    auto again = call("save_settings", payload);
    ASSERT_TRUE(again.ok) << again.value;
    EXPECT_THAT(fake.global_shortcuts->calls(), IsEmpty());
    EXPECT_THAT(language_events, ElementsAre("de-DE")) << "an unchanged language was announced";
    EXPECT_EQ(i18n::process_i18n()->loads(), loads);
    EXPECT_EQ(file_record(), record()) << "the second save did not write the file";
}

TEST_F(SettingsCommands, AnUnparseableHotkeyIsRejectedBeforeAnythingChanges) {
    const auto before_file = file_text();
    const auto before = record();
    for (const char* key : {"hotkey", "screenshotHotkey", "translateSilentHotkey"}) {
        auto payload = form();
        payload["maxClips"] = 42;
        payload["language"] = "fr-FR";
        payload[key] = "CmdOrCtrl+Shift+Nope";
        auto answer = call("save_settings", payload);
        ASSERT_FALSE(answer.ok) << key;
        EXPECT_THAT(answer.value.get<std::string>(), HasSubstr("\"CmdOrCtrl+Shift+Nope\": unknown key \"Nope\"")) << key;
        EXPECT_EQ(record(), before) << key;
        EXPECT_EQ(file_text(), before_file) << key;
    }
    EXPECT_EQ(call("save_settings", [] {
                  auto p = form();
                  p["hotkey"] = "Hyper+V";
                  return p;
              }())
                  .value,
              "Invalid show/hide hotkey \"Hyper+V\": unknown modifier \"Hyper\"");
    EXPECT_THAT(fake.global_shortcuts->calls(), IsEmpty());
    EXPECT_THAT(language_events, IsEmpty());
}

TEST_F(SettingsCommands, AHotkeyHeldByAnotherApplicationLeavesEveryHotkeyAsItWas) {
    fake.global_shortcuts->hold_elsewhere("Ctrl+Alt+K");
    auto payload = form();
    payload["hotkey"] = "CmdOrCtrl+Alt+K";
    payload["screenshotHotkey"] = "CmdOrCtrl+Alt+S";
    payload["translateSelectionHotkey"] = "CmdOrCtrl+Alt+T";
    payload["maxClips"] = 300;
    auto answer = call("save_settings", payload);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, platform::fake::FakeGlobalShortcuts::held_error("Ctrl+Alt+K"));

    // Every hotkey and its text as before; the other fields keep what was saved.
    auto r = record();
    auto d = settings::default_settings();
    EXPECT_EQ(r.hotkey, d.hotkey);
    EXPECT_EQ(r.screenshot_hotkey, d.screenshot_hotkey);
    EXPECT_EQ(r.translate_selection_hotkey, "");
    EXPECT_EQ(r.max_clips, 300u);
    EXPECT_EQ(file_record(), r);
    EXPECT_THAT(fake.global_shortcuts->registered(), ElementsAre("Ctrl+Shift+V"));
    fake.global_shortcuts->press("Ctrl+Shift+V");
    EXPECT_EQ(toggles, 1);
}

TEST_F(SettingsCommands, CaptureAndTranslationHotkeysAreStoredButNotRegistered) {
    auto payload = form();
    payload["screenshotHotkey"] = "CmdOrCtrl+Alt+S";
    payload["recordingHotkey"] = "";
    payload["translateSilentHotkey"] = "Alt+F5";
    ASSERT_TRUE(call("save_settings", payload).ok);
    auto r = record();
    EXPECT_EQ(r.screenshot_hotkey, "CmdOrCtrl+Alt+S");
    EXPECT_EQ(r.recording_hotkey, "");
    EXPECT_EQ(r.translate_silent_hotkey, "Alt+F5");
    EXPECT_EQ(file_record(), r);
    EXPECT_THAT(fake.global_shortcuts->calls(), IsEmpty());
}

TEST_F(SettingsCommands, AnEmptyShowHideHotkeyTurnsItOff) {
    auto payload = form();
    payload["hotkey"] = "";
    ASSERT_TRUE(call("save_settings", payload).ok);
    EXPECT_THAT(fake.global_shortcuts->registered(), IsEmpty());
    EXPECT_EQ(record().hotkey, "");
    payload["hotkey"] = "Super+Space";
    ASSERT_TRUE(call("save_settings", payload).ok);
    EXPECT_THAT(fake.global_shortcuts->registered(), ElementsAre("Super+Space"));
}

TEST_F(SettingsCommands, AHistoryLimitOfZeroIsRejected) {
    const auto before_file = file_text();
    auto payload = form();
    payload["maxClips"] = 0;
    payload["hotkey"] = "CmdOrCtrl+Alt+K";
    auto answer = call("save_settings", payload);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "The history limit must be at least 1 clip");
    EXPECT_EQ(record().max_clips, 500u);
    EXPECT_EQ(record().hotkey, "Shift+CmdOrCtrl+V");
    EXPECT_EQ(file_text(), before_file);
    EXPECT_THAT(fake.global_shortcuts->calls(), IsEmpty());
}

TEST_F(SettingsCommands, FontSizeIsKeptBetweenTenAndTwenty) {
    for (auto [given, stored] : {std::pair{9, 10}, {25, 20}, {15, 15}, {10, 10}, {20, 20}}) {
        auto payload = form();
        payload["fontSize"] = given;
        ASSERT_TRUE(call("save_settings", payload).ok);
        EXPECT_EQ(record().font_size, static_cast<std::uint32_t>(stored)) << given;
    }
    settings->lock()->font_size = 99;
    auto payload = form();
    payload["fontSize"] = nullptr;
    payload.erase("ignoredApps");
    ASSERT_TRUE(call("save_settings", payload).ok);
    EXPECT_EQ(record().font_size, 99u) << "an absent font size changed the stored one";
    EXPECT_EQ(record().ignored_apps, settings::default_ignored_apps());
}

TEST_F(SettingsCommands, ArgumentErrorsChangeNothing) {
    const auto before_file = file_text();
    struct Case {
        const char* key;
        nlohmann::json value;
        const char* text;
    };
    for (const auto& c : {Case{"maxClips", nullptr, "invalid type: null"},
                          Case{"maxClips", -1, "invalid value: integer `-1`, expected u64"},
                          Case{"maxClips", 1.5, "invalid type: floating point `1.5`, expected u64"},
                          Case{"fontSize", 4294967296LL, "expected u32"},
                          Case{"ignoredApps", nlohmann::json::array({"a", 1}), "invalid type: integer `1`"},
                          Case{"trayOnly", "yes", "expected a boolean"}}) {
        auto payload = form();
        payload[c.key] = c.value;
        payload["hotkey"] = "CmdOrCtrl+Alt+K";
        auto answer = call("save_settings", payload);
        ASSERT_FALSE(answer.ok) << c.key;
        EXPECT_THAT(answer.value.get<std::string>(), HasSubstr(c.text)) << c.key;
    }
    auto payload = form();
    payload.erase("maxClips");
    EXPECT_THAT(call("save_settings", payload).value.get<std::string>(), HasSubstr("missing required key maxClips"));
    EXPECT_EQ(file_text(), before_file);
    EXPECT_EQ(record().hotkey, "Shift+CmdOrCtrl+V");
    EXPECT_THAT(fake.global_shortcuts->calls(), IsEmpty());
}

// A failed write (here a folder in the way of settings.json; on a full disk the system's "No
// space left on device") changes nothing: the record every reader sees, the file and the hotkeys
// stay as they were.
TEST_F(SettingsCommands, AFailedWriteChangesNeitherTheRecordNorTheHotkeys) {
    const auto before = record();
    std::filesystem::remove(folder() / "settings.json");
    std::filesystem::create_directories(folder() / "settings.json" / "in-the-way");
    auto payload = form();
    payload["hotkey"] = "CmdOrCtrl+Alt+K";
    payload["maxClips"] = 3;
    payload["language"] = "ja-JP";
    auto answer = call("save_settings", payload);
    ASSERT_FALSE(answer.ok);
    EXPECT_FALSE(answer.value.get<std::string>().empty());
    EXPECT_EQ(record(), before);
    EXPECT_EQ(call("get_settings").value["max_clips"], 500);
    EXPECT_EQ(call("get_settings").value["language"], before.language);
    EXPECT_THAT(fake.global_shortcuts->calls(), IsEmpty());
    EXPECT_THAT(language_events, IsEmpty());
    EXPECT_TRUE(std::filesystem::is_directory(folder() / "settings.json"));

    // Once the file can be written again the same form is stored whole.
    std::filesystem::remove_all(folder() / "settings.json");
    ASSERT_TRUE(call("save_settings", payload).ok);
    EXPECT_EQ(record().max_clips, 3u);
    EXPECT_EQ(file_record(), record());
}

// The same on a real full disk: the data folder on a tmpfs with no space left.
TEST_F(SettingsCommands, ASaveOnAFullDiskChangesNothing) {
    const auto before = record();
    const auto before_file = file_text();
    std::filesystem::remove_all(folder());
    test::SmallTmpfs disk(folder(), 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    testing::write_file(folder() / "settings.json", before_file);
    ASSERT_TRUE(disk.fill());

    auto payload = form();
    payload["maxClips"] = 3;
    payload["hotkey"] = "CmdOrCtrl+Alt+K";
    auto answer = call("save_settings", payload);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "No space left on device");
    EXPECT_EQ(record(), before);
    EXPECT_EQ(file_text(), before_file);
    EXPECT_FALSE(std::filesystem::exists(folder() / "settings.json.tmp")) << "the partial copy was left behind";
    EXPECT_THAT(fake.global_shortcuts->calls(), IsEmpty());

    std::filesystem::remove(folder() / "filler");
    ASSERT_TRUE(call("save_settings", payload).ok);
    EXPECT_EQ(file_record().max_clips, 3u);
}

}  // namespace
}  // namespace nimbrel::app
