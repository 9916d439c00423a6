#pragma once
#include <optional>

#include "platform/desktop_windows.hpp"

namespace nimbrel::clipboard {

// The keys that make the application in front paste. Ctrl+V pastes the clipboard in ordinary
// windows and replaces their selection; a terminal reads it as a character of its own and pastes
// on Shift+Insert instead, from the primary selection.
enum class PasteKeys { ControlV, ShiftInsert };

// Shift+Insert for a window whose class (instance or class name, in any case) is a known terminal
// emulator's; Ctrl+V for any other window and for a window of unknown class.
PasteKeys paste_keys_for(const std::optional<platform::WindowClass>& window_class);

}  // namespace nimbrel::clipboard
