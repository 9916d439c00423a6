#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/hotkeys/hotkey_service.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "framework/app.hpp"
#include "page_command.hpp"
#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"

namespace nimbrel::app {

// An application on the fake platform as set-up leaves it for the hotkeys and settings: the
// record (defaults, written to settings.json) and the hotkey service with the show/hide hotkey
// registered, its presses counted.
class HotkeyFixture : public ::testing::Test {
protected:
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    testing::TempDir data;
    std::shared_ptr<settings::SettingsState> settings;
    std::shared_ptr<hotkeys::HotkeyService> service;
    int toggles = 0;

    void SetUp() override {
        fake.env->set("XDG_DATA_HOME", data.path().string());
        std::filesystem::create_directories(folder());
        auto initial = settings::default_settings();
        ASSERT_TRUE(settings::save_settings_file(initial, folder()));
        settings = std::make_shared<settings::SettingsState>(initial);
        app->state().manage<settings::SettingsState>(settings);
        service = std::make_shared<hotkeys::HotkeyService>(fake.global_shortcuts, app);
        // A counting stand-in for the panel: these tests are about which hotkey fires, not the panel.
        service->set_action(hotkeys::HotkeySlot::Main, [this](framework::App&) { ++toggles; });
        hotkeys::register_startup_hotkeys(*service, initial);
        app->state().manage<hotkeys::HotkeyService>(service);
        fake.global_shortcuts->clear_calls();
    }

    std::filesystem::path folder() const { return data / "com.tarnwick.nimbrel"; }
    std::string file_text() const { return testing::read_file(folder() / "settings.json"); }

    // Runs a page command of the settings window and waits for its answer.
    PageAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        return call_page_command(app, name, std::move(args), "settings");
    }

    // The whole form as the settings page sends it, from the record's defaults.
    static nlohmann::json form() {
        auto d = settings::default_settings();
        return {{"hotkey", d.hotkey},
                {"maxClips", d.max_clips},
                {"ignoredApps", d.ignored_apps},
                {"fontSize", d.font_size},
                {"screenshotHotkey", d.screenshot_hotkey},
                {"recordingHotkey", d.recording_hotkey},
                {"scrollCaptureHotkey", d.scroll_capture_hotkey},
                {"trayOnly", d.tray_only},
                {"showOnCopy", d.show_on_copy},
                {"translateModel", d.translate_model},
                {"translatePrompt", d.translate_prompt},
                {"translateFirstLanguage", d.translate_first_language},
                {"translateSecondLanguage", d.translate_second_language},
                {"translateSelectionHotkey", d.translate_selection_hotkey},
                {"translateSilentHotkey", d.translate_silent_hotkey},
                {"language", d.language}};
    }
};

}  // namespace nimbrel::app
