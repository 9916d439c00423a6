#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/hotkeys/accelerator.hpp"
#include "platform/linux/keybinder_global_shortcuts.hpp"
#include "support/result_text.hpp"
#include "x11_support.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using nimbrel::test::error_of;

Shortcut shortcut(const char* text) {
    auto parsed = app::hotkeys::parse_accelerator(text);
    EXPECT_TRUE(parsed) << text << ": " << parsed.error();
    return parsed.value_or(Shortcut{});
}

class GlobalShortcutsX11 : public ::testing::Test {
protected:
    std::shared_ptr<GtkMainLoop> loop = std::make_shared<GtkMainLoop>();
    KeybinderGlobalShortcuts shortcuts{loop};
    std::vector<ShortcutState> events;

    void SetUp() override { testing::require_display(); }

    ShortcutHandler recorder() {
        return [this](ShortcutState state) { events.push_back(state); };
    }
    // Presses the keys and lets the loop hear them; true when the handler ran.
    bool fires_on(const std::string& keys, std::chrono::milliseconds wait = 3000ms) {
        events.clear();
        testing::xdotool_key(keys);
        return testing::run_loop_until(*loop, [this] { return !events.empty(); }, wait);
    }
};

// The settings page's texts and the keys a person presses for them.
TEST_F(GlobalShortcutsX11, ARegisteredHotkeyFiresOnItsKeysOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"Shift+CmdOrCtrl+V", "ctrl+shift+v"}, {"CmdOrCtrl+Shift+!", "ctrl+shift+1"},
        {"CmdOrCtrl+ArrowUp", "ctrl+Up"},      {"Alt+F5", "alt+F5"},
        {"Super+Space", "super+space"},        {"CmdOrCtrl+Shift+K", "ctrl+shift+k"},
        {"CmdOrCtrl+ ", "ctrl+space"},         {"CmdOrCtrl+Alt+/", "ctrl+alt+slash"},
    };
    for (const auto& [text, keys] : cases) {
        SCOPED_TRACE(text);
        auto combo = shortcut(text);
        ASSERT_EQ(error_of(shortcuts.register_shortcut(combo, recorder())), std::nullopt);
        EXPECT_TRUE(shortcuts.is_registered(combo));
        ASSERT_TRUE(fires_on(keys));
        // keybinder reports presses only: one press, no release.
        EXPECT_THAT(events, ::testing::ElementsAre(ShortcutState::Pressed));
        EXPECT_TRUE(shortcuts.unregister_shortcut(combo));
        EXPECT_FALSE(shortcuts.is_registered(combo));
        EXPECT_FALSE(fires_on(keys, 300ms)) << "the hotkey still fired after it was released";
    }
}

TEST_F(GlobalShortcutsX11, OtherModifiersDoNotFireIt) {
    ASSERT_EQ(error_of(shortcuts.register_shortcut(shortcut("Shift+CmdOrCtrl+V"), recorder())), std::nullopt);
    EXPECT_FALSE(fires_on("ctrl+v", 300ms));
    EXPECT_FALSE(fires_on("shift+v", 300ms));
    EXPECT_FALSE(fires_on("ctrl+alt+shift+v", 300ms));
    EXPECT_TRUE(fires_on("ctrl+shift+v"));
    shortcuts.unregister_shortcut(shortcut("Shift+CmdOrCtrl+V"));
}

TEST_F(GlobalShortcutsX11, AHotkeyGrabbedByAnotherClientFailsToRegister) {
    testing::GrabHolder holder("v", {"control", "shift"});
    ASSERT_TRUE(holder.holding()) << holder.status();
    auto combo = shortcut("Shift+CmdOrCtrl+V");
    EXPECT_EQ(error_of(shortcuts.register_shortcut(combo, recorder())),
              std::optional<std::string>("The hotkey Ctrl+Shift+V is already used by another application"));
    EXPECT_FALSE(shortcuts.is_registered(combo));

    holder.stop();
    EXPECT_EQ(error_of(shortcuts.register_shortcut(combo, recorder())), std::nullopt) << "free again once the other client quit";
    EXPECT_TRUE(fires_on("ctrl+shift+v"));
    shortcuts.unregister_shortcut(combo);
}

TEST_F(GlobalShortcutsX11, OneKeyCombinationIsRegisteredOnce) {
    ASSERT_EQ(error_of(shortcuts.register_shortcut(shortcut("CmdOrCtrl+Shift+1"), recorder())), std::nullopt);
    // "!" is Shift and the "1" key: the same grab under another text.
    auto again = shortcuts.register_shortcut(shortcut("CmdOrCtrl+Shift+!"), recorder());
    ASSERT_FALSE(again.has_value());
    EXPECT_THAT(again.error(), ::testing::HasSubstr("already in use by this program"));
    EXPECT_FALSE(shortcuts.register_shortcut(shortcut("CmdOrCtrl+Shift+1"), recorder()).has_value());
    shortcuts.unregister_shortcut(shortcut("CmdOrCtrl+Shift+1"));
}

TEST_F(GlobalShortcutsX11, CallsFromOtherThreadsRunOnTheMainLoop) {
    std::optional<std::string> result = std::string("not run");
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        result = error_of(shortcuts.register_shortcut(shortcut("CmdOrCtrl+Alt+J"), recorder()));
        finished = true;
    });
    ASSERT_TRUE(testing::run_loop_until(*loop, [&] { return finished.load(); }, 5000ms));
    worker.join();
    EXPECT_EQ(result, std::nullopt);
    EXPECT_TRUE(fires_on("ctrl+alt+j"));

    finished = false;
    bool removed = false;
    std::thread remover([&] {
        removed = shortcuts.unregister_shortcut(shortcut("CmdOrCtrl+Alt+J"));
        finished = true;
    });
    ASSERT_TRUE(testing::run_loop_until(*loop, [&] { return finished.load(); }, 5000ms));
    remover.join();
    EXPECT_TRUE(removed);
    EXPECT_FALSE(fires_on("ctrl+alt+j", 300ms));
}

TEST_F(GlobalShortcutsX11, AKeyTheKeyboardLacksIsRefused) {
    // The test server's keyboard is a US layout: no key types "ä".
    EXPECT_EQ(error_of(shortcuts.register_shortcut(shortcut("CmdOrCtrl+ä"), recorder())),
              std::optional<std::string>("No key of this keyboard types the hotkey Ctrl+Ä"));
}

}  // namespace
}  // namespace nimbrel::platform::linux_backend
