#pragma once
#include <string>
#include <string_view>

#include "platform/global_shortcuts.hpp"

namespace nimbrel::platform::linux_backend {

// The X key symbol of a key as the accelerator grammar names it, letters in lower case (the
// symbol the key gives without Shift); 0 for a name it does not know.
unsigned shortcut_keysym(std::string_view key);

// The GDK modifier mask of the shortcut's modifier bits.
unsigned shortcut_gdk_modifiers(const Shortcut& shortcut);

// The accelerator text keybinder takes for a key symbol and GDK modifier mask:
// "<Ctrl><Shift>v". Empty when GTK cannot read the symbol's name back.
std::string keybinder_keystring(unsigned keysym, unsigned gdk_modifiers);

}  // namespace nimbrel::platform::linux_backend
