#include "app/hotkeys/hotkey_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/hotkeys/accelerator.hpp"
#include "app/setup.hpp"
#include "hotkey_fixture.hpp"
#include "log_capture.hpp"
#include "support/result_text.hpp"

namespace nimbrel::app {
namespace {

using hotkeys::HotkeySlot;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

platform::Shortcut shortcut(const char* text) {
    auto parsed = hotkeys::parse_accelerator(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

// A fresh service on its own fake, for start-up registration with chosen features.
struct Startup {
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    hotkeys::HotkeyService service{fake.global_shortcuts, app};
    std::vector<std::string> pressed;

    void serve(HotkeySlot slot, const std::string& name) {
        service.set_action(slot, [this, name](framework::App&) { pressed.push_back(name); });
    }
};

std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& r : testing::LogCapture::instance().records()) {
        if (r.target == "nimbrel_lib") out.push_back(r.message);
    }
    return out;
}

TEST_F(HotkeyFixture, ShowHideHotkeyActsOnPressesOnly) {
    EXPECT_THAT(fake.global_shortcuts->registered(), ElementsAre("Ctrl+Shift+V"));
    EXPECT_TRUE(fake.global_shortcuts->press("Ctrl+Shift+V"));
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(fake.global_shortcuts->release("Ctrl+Shift+V"));
    EXPECT_EQ(toggles, 1) << "a release toggled the panel";
    fake.global_shortcuts->press("Ctrl+Shift+V");
    EXPECT_EQ(toggles, 2);
}

TEST(HotkeyStartup, WithoutAPanelAPressDoesNothing) {
    Startup s;
    s.service.set_action(HotkeySlot::Main, hotkeys::on_main_hotkey);
    hotkeys::register_startup_hotkeys(s.service, settings::default_settings());
    EXPECT_TRUE(s.fake.global_shortcuts->press("Ctrl+Shift+V"));
}

TEST(HotkeyStartup, RegistersOnlyHotkeysWhoseFeatureExists) {
    testing::LogCapture::instance().clear();
    Startup s;
    s.serve(HotkeySlot::Main, "main");
    auto settings = settings::default_settings();
    settings.translate_selection_hotkey = "CmdOrCtrl+Alt+T";
    hotkeys::register_startup_hotkeys(s.service, settings);
    // The capture and translation hotkeys have texts but no feature: neither a grab nor a line.
    EXPECT_THAT(s.fake.global_shortcuts->registered(), ElementsAre("Ctrl+Shift+V"));
    EXPECT_THAT(messages(), IsEmpty());
}

TEST(HotkeyStartup, CaptureHotkeysLogTheirRegistration) {
    testing::LogCapture::instance().clear();
    Startup s;
    for (auto slot : hotkeys::kHotkeySlots) s.serve(slot, std::string(hotkeys::slot_label(slot)));
    s.fake.global_shortcuts->hold_elsewhere("Ctrl+Shift+R");
    s.fake.global_shortcuts->hold_elsewhere("Ctrl+Alt+T");
    auto settings = settings::default_settings();
    settings.scroll_capture_hotkey = "CmdOrCtrl+Foo";
    settings.translate_selection_hotkey = "CmdOrCtrl+Alt+T";
    settings.translate_silent_hotkey = "";
    hotkeys::register_startup_hotkeys(s.service, settings);

    EXPECT_THAT(s.fake.global_shortcuts->registered(), UnorderedElementsAre("Ctrl+Shift+V", "Ctrl+Shift+A"));
    EXPECT_THAT(messages(),
                ElementsAre("[Screenshot] Registering screenshot hotkey: 'Shift+CmdOrCtrl+A'",
                            "[Screenshot] Hotkey registered successfully",
                            "[Recording] Registering recording hotkey: 'Shift+CmdOrCtrl+R'",
                            "[Recording] Failed to register hotkey: " +
                                platform::fake::FakeGlobalShortcuts::held_error("Ctrl+Shift+R"),
                            "[ScrollCapture] Registering hotkey: 'CmdOrCtrl+Foo'",
                            "[ScrollCapture] Failed to register hotkey: Invalid scroll capture hotkey \"CmdOrCtrl+Foo\": "
                            "unknown key \"Foo\""));
    s.fake.global_shortcuts->press("Ctrl+Shift+A");
    EXPECT_THAT(s.pressed, ElementsAre("screenshot"));
}

TEST(HotkeyStartup, AShowHideHotkeyHeldElsewhereIsAWarningAndAnEmptyOneIsSilent) {
    testing::LogCapture::instance().clear();
    Startup held;
    held.serve(HotkeySlot::Main, "main");
    held.fake.global_shortcuts->hold_elsewhere("Ctrl+Shift+V");
    hotkeys::register_startup_hotkeys(held.service, settings::default_settings());
    EXPECT_THAT(held.fake.global_shortcuts->registered(), IsEmpty());
    EXPECT_FALSE(held.service.bound(HotkeySlot::Main).has_value());
    ASSERT_EQ(testing::LogCapture::instance().records().size(), 1u);
    EXPECT_EQ(testing::LogCapture::instance().records()[0].level, framework::log::Level::Warn);

    testing::LogCapture::instance().clear();
    Startup off;
    off.serve(HotkeySlot::Main, "main");
    auto settings = settings::default_settings();
    settings.hotkey = "";
    hotkeys::register_startup_hotkeys(off.service, settings);
    EXPECT_THAT(off.fake.global_shortcuts->calls(), IsEmpty());
    EXPECT_THAT(messages(), IsEmpty());
}

TEST(HotkeyRebind, SlotsMaySwapCombinations) {
    Startup s;
    s.serve(HotkeySlot::Main, "main");
    s.serve(HotkeySlot::Screenshot, "screenshot");
    hotkeys::register_startup_hotkeys(s.service, settings::default_settings());
    auto error = nimbrel::test::error_of(s.service.rebind({{HotkeySlot::Main, shortcut("Shift+CmdOrCtrl+A")},
                                                           {HotkeySlot::Screenshot, shortcut("Shift+CmdOrCtrl+V")}}));
    ASSERT_FALSE(error.has_value()) << *error;
    s.fake.global_shortcuts->press("Ctrl+Shift+A");
    s.fake.global_shortcuts->press("Ctrl+Shift+V");
    EXPECT_THAT(s.pressed, ElementsAre("main", "screenshot"));
}

TEST(HotkeyRebind, AFailureRestoresEveryOldCombination) {
    Startup s;
    s.serve(HotkeySlot::Main, "main");
    s.serve(HotkeySlot::Screenshot, "screenshot");
    s.serve(HotkeySlot::Recording, "recording");
    hotkeys::register_startup_hotkeys(s.service, settings::default_settings());
    s.fake.global_shortcuts->hold_elsewhere("Ctrl+Alt+R");

    auto error = nimbrel::test::error_of(s.service.rebind({{HotkeySlot::Main, shortcut("CmdOrCtrl+Alt+V")},
                                                           {HotkeySlot::Screenshot, std::nullopt},
                                                           {HotkeySlot::Recording, shortcut("CmdOrCtrl+Alt+R")}}));
    EXPECT_EQ(error, platform::fake::FakeGlobalShortcuts::held_error("Ctrl+Alt+R"));
    EXPECT_THAT(s.fake.global_shortcuts->registered(),
                UnorderedElementsAre("Ctrl+Shift+V", "Ctrl+Shift+A", "Ctrl+Shift+R"));
    EXPECT_EQ(s.service.bound(HotkeySlot::Main), shortcut("Shift+CmdOrCtrl+V"));
    EXPECT_EQ(s.service.bound(HotkeySlot::Screenshot), shortcut("Shift+CmdOrCtrl+A"));
    for (const char* combo : {"Ctrl+Shift+V", "Ctrl+Shift+A", "Ctrl+Shift+R"}) s.fake.global_shortcuts->press(combo);
    EXPECT_THAT(s.pressed, ElementsAre("main", "screenshot", "recording"));
}

TEST(HotkeyRebind, TwoSlotsCannotShareACombination) {
    Startup s;
    s.serve(HotkeySlot::Main, "main");
    s.serve(HotkeySlot::Screenshot, "screenshot");
    hotkeys::register_startup_hotkeys(s.service, settings::default_settings());
    auto error = nimbrel::test::error_of(s.service.rebind({{HotkeySlot::Screenshot, shortcut("CmdOrCtrl+Shift+V")}}));
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(*error, ::testing::HasSubstr("already in use by this program"));
    EXPECT_EQ(s.service.bound(HotkeySlot::Screenshot), shortcut("Shift+CmdOrCtrl+A"));
}

// Set-up registers the show/hide, screenshot and scroll-capture hotkeys from the loaded settings
// and leaves the service behind for the settings commands (a changed combination keeps the
// slot's action).
TEST(HotkeySetup, SetUpRegistersTheShowHideScreenshotScrollCaptureAndRecordingHotkeys) {
    testing::LogCapture::instance();
    testing::TempDir home;
    platform::fake::FakePlatform fake;
    fake.env->set("HOME", home.path().string());
    testing::write_file(home / ".local/share/com.tarnwick.nimbrel/settings.json",
                        R"({"hotkey":"CmdOrCtrl+Alt+H","max_clips":50})");
    auto app = std::make_shared<framework::App>(fake.platform());
    setup_app(*app);
    EXPECT_THAT(fake.global_shortcuts->registered(), UnorderedElementsAre("Ctrl+Alt+H", "Ctrl+Shift+A", "Ctrl+Shift+S", "Ctrl+Shift+R"));
    auto service = app->state().try_get<hotkeys::HotkeyService>();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->bound(HotkeySlot::Main), shortcut("CmdOrCtrl+Alt+H"));
    EXPECT_TRUE(service->serves(HotkeySlot::Screenshot));
    EXPECT_EQ(service->bound(HotkeySlot::Screenshot), shortcut("Shift+CmdOrCtrl+A"));
    EXPECT_TRUE(service->serves(HotkeySlot::ScrollCapture));
    EXPECT_EQ(service->bound(HotkeySlot::ScrollCapture), shortcut("Shift+CmdOrCtrl+S"));
    EXPECT_TRUE(service->serves(HotkeySlot::Recording));
    EXPECT_EQ(service->bound(HotkeySlot::Recording), shortcut("Shift+CmdOrCtrl+R"));
}

}  // namespace
}  // namespace nimbrel::app
