#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "app/command_table.hpp"
#include "app/hotkeys/hotkey_service.hpp"
#include "settings/settings_file.hpp"
#include "framework/app.hpp"
#include "framework/invocation.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/keybinder_global_shortcuts.hpp"
#include "test_support.hpp"
#include "x11_support.hpp"

namespace nimbrel::app {
namespace {

using namespace std::chrono_literals;

// The program's hotkeys and settings commands on the real X server: the GTK main loop and
// keybinder, with the rest of the platform faked.
class SaveSettingsX11 : public ::testing::Test {
protected:
    platform::fake::FakePlatform fake;
    std::shared_ptr<platform::linux_backend::GtkMainLoop> loop = std::make_shared<platform::linux_backend::GtkMainLoop>();
    std::shared_ptr<platform::linux_backend::KeybinderGlobalShortcuts> shortcuts =
        std::make_shared<platform::linux_backend::KeybinderGlobalShortcuts>(loop);
    std::shared_ptr<framework::App> app;
    testing::TempDir data;
    std::shared_ptr<settings::SettingsState> settings;
    std::atomic<int> toggles{0};
    std::atomic<std::uint32_t> event_time{0};

    void SetUp() override {
        testing::require_display();
        auto p = fake.platform();
        p.main_loop = loop;
        p.global_shortcuts = shortcuts;
        app = std::make_shared<framework::App>(p);
        fake.env->set("XDG_DATA_HOME", data.path().string());
        std::filesystem::create_directories(folder());
        auto initial = settings::default_settings();
        ASSERT_TRUE(settings::save_settings_file(initial, folder()));
        settings = std::make_shared<settings::SettingsState>(initial);
        app->state().manage<settings::SettingsState>(settings);
        // As set-up does it, on the main thread; the presses are counted instead of toggling a panel.
        auto service = std::make_shared<hotkeys::HotkeyService>(shortcuts, app);
        service->set_action(hotkeys::HotkeySlot::Main, [this](framework::App&) {
            ++toggles;
            event_time = shortcuts->current_event_time();
        });
        hotkeys::register_startup_hotkeys(*service, initial);
        app->state().manage<hotkeys::HotkeyService>(service);
    }

    void TearDown() override {
        if (auto service = app ? app->state().try_get<hotkeys::HotkeyService>() : nullptr) {
            if (auto bound = service->bound(hotkeys::HotkeySlot::Main)) shortcuts->unregister_shortcut(*bound);
        }
    }

    std::filesystem::path folder() const { return data / "com.tarnwick.nimbrel"; }

    // Sends save_settings as the page does: it runs on a worker while the main loop turns.
    std::pair<bool, nlohmann::json> save(const std::string& hotkey) {
        auto d = settings::default_settings();
        nlohmann::json form = {{"hotkey", hotkey},
                               {"maxClips", 250},
                               {"screenshotHotkey", "CmdOrCtrl+Alt+S"},
                               {"translateSelectionHotkey", "CmdOrCtrl+Alt+T"},
                               {"language", d.language}};
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto result = std::make_shared<std::pair<bool, nlohmann::json>>();
        framework::Invocation inv{"save_settings", form, "settings", app,
                                  framework::Reply([answered, result](bool ok, nlohmann::json v) {
                                      *result = {ok, std::move(v)};
                                      answered->store(true);
                                  })};
        EXPECT_TRUE(invoke_handler(std::move(inv)));
        EXPECT_TRUE(testing::run_loop_until(*loop, [&] { return answered->load(); }, 10000ms)) << "no answer";
        return *result;
    }

    bool toggles_on(const std::string& keys, std::chrono::milliseconds wait = 3000ms) {
        int before = toggles.load();
        testing::xdotool_key(keys);
        return testing::run_loop_until(*loop, [&] { return toggles.load() > before; }, wait);
    }
};

TEST_F(SaveSettingsX11, AHotkeyHeldByAnotherClientIsRejectedAndEveryHotkeyStaysAsItWas) {
    ASSERT_TRUE(toggles_on("ctrl+shift+v"));
    // The panel is presented with the key press's time; outside a handler there is none.
    EXPECT_NE(event_time.load(), 0u);
    EXPECT_EQ(shortcuts->current_event_time(), 0u);
    testing::GrabHolder holder("k", {"control", "alt"});
    ASSERT_TRUE(holder.holding()) << holder.status();

    auto [ok, value] = save("CmdOrCtrl+Alt+K");
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "The hotkey Ctrl+Alt+K is already used by another application");

    auto record = settings->snapshot();
    EXPECT_EQ(record.hotkey, "Shift+CmdOrCtrl+V");
    EXPECT_EQ(record.screenshot_hotkey, "Shift+CmdOrCtrl+A");
    EXPECT_EQ(record.translate_selection_hotkey, "");
    EXPECT_EQ(record.max_clips, 250u);
    EXPECT_EQ(settings::parse_settings_text(testing::read_file(folder() / "settings.json")), record);
    EXPECT_TRUE(toggles_on("ctrl+shift+v")) << "the old show/hide hotkey no longer works";
}

TEST_F(SaveSettingsX11, AChangedHotkeyMovesToItsNewKeys) {
    auto [ok, value] = save("CmdOrCtrl+Alt+J");
    ASSERT_TRUE(ok) << value;
    EXPECT_TRUE(toggles_on("ctrl+alt+j"));
    EXPECT_FALSE(toggles_on("ctrl+shift+v", 300ms)) << "the old combination is still grabbed";
    // Another client may take the old combination now.
    testing::GrabHolder holder("v", {"control", "shift"});
    EXPECT_TRUE(holder.holding()) << holder.status();
}

}  // namespace
}  // namespace nimbrel::app
