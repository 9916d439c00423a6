#pragma once
#include <X11/X.h>

#include <optional>
#include <string>

namespace nimbrel::platform::linux_backend {

// Held modifiers, as bits, in the order they are written in a label.
enum HeldModifier : unsigned { kHeldCtrl = 1, kHeldAlt = 2, kHeldShift = 4, kHeldSuper = 8 };

// The modifier bit a key stands for; 0 for any other key.
unsigned modifier_of(KeySym sym);
// The pill text of a pressed key with the modifiers held ("Ctrl+Shift+T", "Enter", "A"); no
// value for a modifier pressed alone or a key without a symbol.
std::optional<std::string> key_label(KeySym sym, unsigned held);
// The pill text of a pressed mouse button; no value for the wheel's buttons.
std::optional<std::string> click_label(int button, unsigned held);

}  // namespace nimbrel::platform::linux_backend
