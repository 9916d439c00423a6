#include "platform/linux/keybinder_keys.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "app/hotkeys/accelerator.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

TEST(KeybinderKeys, EveryKeyTheGrammarNamesHasAKeySymbol) {
    // One text per key name the grammar can give, and the symbol the X server knows it by.
    const std::pair<const char*, unsigned> cases[] = {
        {"V", GDK_KEY_v},           {"k", GDK_KEY_k},
        {"7", GDK_KEY_7},           {"!", GDK_KEY_exclam},
        {"/", GDK_KEY_slash},       {"Plus", GDK_KEY_plus},
        {" ", GDK_KEY_space},       {"ä", GDK_KEY_adiaeresis},
        {"F1", GDK_KEY_F1},         {"F24", GDK_KEY_F24},
        {"ArrowUp", GDK_KEY_Up},    {"ArrowDown", GDK_KEY_Down},
        {"ArrowLeft", GDK_KEY_Left}, {"ArrowRight", GDK_KEY_Right},
        {"Enter", GDK_KEY_Return},  {"Tab", GDK_KEY_Tab},
        {"Escape", GDK_KEY_Escape}, {"Backspace", GDK_KEY_BackSpace},
        {"Delete", GDK_KEY_Delete}, {"Insert", GDK_KEY_Insert},
        {"Home", GDK_KEY_Home},     {"End", GDK_KEY_End},
        {"PageUp", GDK_KEY_Page_Up}, {"PageDown", GDK_KEY_Page_Down},
        {"PrintScreen", GDK_KEY_Print}, {"Pause", GDK_KEY_Pause},
        {"ScrollLock", GDK_KEY_Scroll_Lock}, {"ContextMenu", GDK_KEY_Menu},
        {"AudioVolumeUp", GDK_KEY_AudioRaiseVolume}, {"AudioVolumeDown", GDK_KEY_AudioLowerVolume},
        {"AudioVolumeMute", GDK_KEY_AudioMute}, {"MediaPlayPause", GDK_KEY_AudioPlay},
        {"MediaTrackNext", GDK_KEY_AudioNext}, {"MediaTrackPrevious", GDK_KEY_AudioPrev},
        {"MediaStop", GDK_KEY_AudioStop},
    };
    for (const auto& [text, keysym] : cases) {
        auto parsed = app::hotkeys::parse_accelerator(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(shortcut_keysym(parsed->key), keysym) << text;
    }
    EXPECT_EQ(shortcut_keysym("Foo"), 0u);
    EXPECT_EQ(shortcut_keysym("F25"), 0u);
    EXPECT_EQ(shortcut_keysym(""), 0u);
}

TEST(KeybinderKeys, KeystringsReadBackThroughGtk) {
    EXPECT_EQ(keybinder_keystring(GDK_KEY_v, GDK_CONTROL_MASK | GDK_SHIFT_MASK), "<Ctrl><Shift>v");
    EXPECT_EQ(keybinder_keystring(GDK_KEY_space, GDK_SUPER_MASK), "<Super>space");
    EXPECT_EQ(keybinder_keystring(GDK_KEY_F5, GDK_CONTROL_MASK | GDK_MOD1_MASK), "<Ctrl><Alt>F5");
    EXPECT_EQ(keybinder_keystring(GDK_KEY_1, GDK_CONTROL_MASK | GDK_SHIFT_MASK), "<Ctrl><Shift>1");
    // A symbol without a name (Greek alpha by code point) cannot be handed to keybinder.
    EXPECT_EQ(keybinder_keystring(0x10003b1, GDK_CONTROL_MASK), "");

    Shortcut all{Shortcut::kCtrl | Shortcut::kAlt | Shortcut::kShift | Shortcut::kSuper, "V"};
    EXPECT_EQ(shortcut_gdk_modifiers(all), unsigned{GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK});
}

}  // namespace
}  // namespace nimbrel::platform::linux_backend
