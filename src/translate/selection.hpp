#pragma once
#include <optional>
#include <string>

#include "clipboard/clipboard_state.hpp"
#include "platform/platform.hpp"

namespace nimbrel::translate {

// How the selected text was read.
enum class CaptureRoute { None, Primary, CopyExchange };

struct Capture {
    std::optional<std::string> text;  // only text with a visible character; never trimmed
    CaptureRoute route = CaptureRoute::None;
};

// The text selected in the application in front. When that application owns the primary
// selection, the primary selection is read: no key is sent and the clipboard is untouched (a
// Ctrl+C in a terminal would interrupt its command). Otherwise, once the hotkey's last key is let
// go (1 s at most), Ctrl+C is sent (held modifiers released first), the new clipboard text is read
// within 300 ms and the clipboard put back as it was. Blocking; never on the main thread.
Capture get_selected_text(const platform::Platform& p, clipboard::ClipboardState& state);

// Takes back the pending own writes of an exchange (saturating; later raises stay counted).
void settle_self_writes(clipboard::ClipboardState& state);

}  // namespace nimbrel::translate
