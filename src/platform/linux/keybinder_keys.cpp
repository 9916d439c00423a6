#include "platform/linux/keybinder_keys.hpp"

#include <gdk/gdk.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <array>
#include <utility>

namespace nimbrel::platform::linux_backend {

unsigned shortcut_keysym(std::string_view key) {
    static const std::array<std::pair<std::string_view, unsigned>, 26> kNamed = {{
        {"ArrowUp", GDK_KEY_Up},
        {"ArrowDown", GDK_KEY_Down},
        {"ArrowLeft", GDK_KEY_Left},
        {"ArrowRight", GDK_KEY_Right},
        {"Enter", GDK_KEY_Return},
        {"Tab", GDK_KEY_Tab},
        {"Escape", GDK_KEY_Escape},
        {"Backspace", GDK_KEY_BackSpace},
        {"Delete", GDK_KEY_Delete},
        {"Insert", GDK_KEY_Insert},
        {"Home", GDK_KEY_Home},
        {"End", GDK_KEY_End},
        {"PageUp", GDK_KEY_Page_Up},
        {"PageDown", GDK_KEY_Page_Down},
        {"Space", GDK_KEY_space},
        {"PrintScreen", GDK_KEY_Print},
        {"Pause", GDK_KEY_Pause},
        {"ScrollLock", GDK_KEY_Scroll_Lock},
        {"ContextMenu", GDK_KEY_Menu},
        {"AudioVolumeUp", GDK_KEY_AudioRaiseVolume},
        {"AudioVolumeDown", GDK_KEY_AudioLowerVolume},
        {"AudioVolumeMute", GDK_KEY_AudioMute},
        {"MediaPlayPause", GDK_KEY_AudioPlay},
        {"MediaTrackNext", GDK_KEY_AudioNext},
        {"MediaTrackPrevious", GDK_KEY_AudioPrev},
        {"MediaStop", GDK_KEY_AudioStop},
    }};
    for (const auto& [name, keysym] : kNamed) {
        if (key == name) return keysym;
    }
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && key[1] != '0') {
        unsigned n = 0;
        for (char c : key.substr(1)) {
            if (c < '0' || c > '9') return 0;
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        if (n >= 1 && n <= 24) return GDK_KEY_F1 + (n - 1);
        return 0;
    }
    // A single character: its symbol, lower case for letters.
    if (g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr) &&
        g_utf8_strlen(key.data(), static_cast<gssize>(key.size())) == 1) {
        gunichar c = g_unichar_tolower(g_utf8_get_char(key.data()));
        guint keysym = gdk_unicode_to_keyval(c);
        return gdk_keyval_to_lower(keysym);
    }
    return 0;
}

unsigned shortcut_gdk_modifiers(const Shortcut& shortcut) {
    unsigned mods = 0;
    if (shortcut.modifiers & Shortcut::kCtrl) mods |= GDK_CONTROL_MASK;
    if (shortcut.modifiers & Shortcut::kAlt) mods |= GDK_MOD1_MASK;
    if (shortcut.modifiers & Shortcut::kShift) mods |= GDK_SHIFT_MASK;
    if (shortcut.modifiers & Shortcut::kSuper) mods |= GDK_SUPER_MASK;
    return mods;
}

std::string keybinder_keystring(unsigned keysym, unsigned gdk_modifiers) {
    const char* name = gdk_keyval_name(keysym);
    if (name == nullptr) return {};
    std::string out;
    if (gdk_modifiers & GDK_CONTROL_MASK) out += "<Ctrl>";
    if (gdk_modifiers & GDK_MOD1_MASK) out += "<Alt>";
    if (gdk_modifiers & GDK_SHIFT_MASK) out += "<Shift>";
    if (gdk_modifiers & GDK_SUPER_MASK) out += "<Super>";
    out += name;
    // keybinder reads the text with GTK's parser: it must give the same key back.
    guint parsed_key = 0;
    GdkModifierType parsed_mods{};
    gtk_accelerator_parse(out.c_str(), &parsed_key, &parsed_mods);
    if (parsed_key != gdk_keyval_to_lower(keysym) || static_cast<unsigned>(parsed_mods) != gdk_modifiers) return {};
    return out;
}

}  // namespace nimbrel::platform::linux_backend
