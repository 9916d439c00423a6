#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/global_shortcuts.hpp"

namespace nimbrel::app::hotkeys {

// Reads a hotkey text as the settings page writes it: modifiers and one key joined by "+".
//   Modifiers, any case: CmdOrCtrl (also CommandOrControl, CmdOrControl, CommandOrCtrl), Ctrl,
//   Control, Shift, Alt, Option, Super, Meta, Cmd, Command. CmdOrCtrl is the Control key here.
//   Keys: one character (letters upper-cased, " " is Space, "+" allowed as the last part:
//   "Ctrl++"), F1 to F24, and the browser's key names: ArrowUp/Down/Left/Right (also Up, Down,
//   Left, Right), Enter (Return), Tab, Escape (Esc), Backspace, Delete (Del), Insert, Home, End,
//   PageUp, PageDown, Space (Spacebar), PrintScreen, Pause, ScrollLock, ContextMenu,
//   AudioVolumeUp/Down/Mute (VolumeUp/Down/Mute), MediaPlayPause, MediaTrackNext,
//   MediaTrackPrevious, MediaStop, and Plus for "+".
// A key with no modifiers is allowed. The empty text is not a hotkey (callers treat it as off).
// The combination, or why the text cannot be one: "unknown key \"Foo\"".
base::Result<platform::Shortcut> parse_accelerator(std::string_view text);

}  // namespace nimbrel::app::hotkeys
