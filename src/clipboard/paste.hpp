#pragma once
#include <array>
#include <future>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "clipboard/clip_records.hpp"
#include "clipboard/clipboard_state.hpp"
#include "platform/clipboard.hpp"
#include "platform/keyboard_input.hpp"
#include "framework/app.hpp"
#include "platform/platform.hpp"

// Putting data on the clipboard and making another application paste it: the writers (text, raw
// formats, file list), the snapshot and restore of the whole clipboard, the simulated shortcut
// and the application that was in front before the program took the focus.
namespace nimbrel::clipboard {

using platform::KeyStroke;

// Every copyable format of the clipboard at one moment, in the clipboard's order.
using ClipboardSnapshot = std::vector<ClipRepresentation>;

// Opens the clipboard for writing: 5 attempts 20 ms apart.
base::Result<void> open_clipboard_for_paste(const platform::Platform& p);

// Replaces the clipboard with the text. Raises the self-write counter for the write and takes it
// back when the write fails; the error is logged and returned.
base::Result<void> write_text_to_clipboard(const platform::Platform& p, ClipboardState& state, const std::string& text);

// Empties the clipboard and writes each format; a format that cannot be written is skipped.
// "No representations to write" for an empty list. Does not touch the self-write counter.
// only_these publishes exactly these formats; otherwise the other text forms of a text are added.
base::Result<void> write_representations(const platform::Platform& p, const std::vector<ClipRepresentation>& formats,
                                         bool only_these = false);

// Every copyable format now on the clipboard, or "save_clipboard: cannot open clipboard: <error>"
// (the user's clipboard is then unknown and must be left alone).
base::Result<ClipboardSnapshot> save_clipboard(const platform::Platform& p);
// Writes a snapshot back (an empty one is ignored); failures are logged.
void restore_clipboard(const platform::Platform& p, ClipboardState& state, const ClipboardSnapshot& snapshot);

// Replaces the clipboard with a file list of the non-blank lines; "No file paths" when none.
// Does not touch the self-write counter.
base::Result<void> write_file_list_to_clipboard(const platform::Platform& p, const std::string& paths);

// The modifiers in the order they are released: left/right Control, left/right Shift,
// left/right Super, left/right Alt, with the extended flag of each.
struct ModifierKey {
    std::uint16_t key;
    bool extended;
};
inline constexpr std::array<ModifierKey, 8> kModifierKeys = {{{platform::vk::kLeftControl, false},
                                                              {platform::vk::kRightControl, true},
                                                              {platform::vk::kLeftShift, false},
                                                              {platform::vk::kRightShift, false},
                                                              {platform::vk::kLeftWin, true},
                                                              {platform::vk::kRightWin, true},
                                                              {platform::vk::kLeftAlt, false},
                                                              {platform::vk::kRightAlt, true}}};
using HeldModifiers = std::array<bool, 8>;

HeldModifiers held_modifier_keys(const platform::Platform& p);
// Releases the held modifiers, then modifier down, key down, key up, modifier up.
std::vector<KeyStroke> build_shortcut_inputs(const HeldModifiers& held, std::uint16_t key,
                                             std::uint16_t modifier = platform::vk::kLeftControl);
// True when every stroke was taken; a short count is logged.
bool send_inputs(const platform::Platform& p, const std::vector<KeyStroke>& strokes);
// Makes the application in front paste the clipboard, with the held modifiers released first:
// Ctrl+V, or Shift+Insert into a terminal (paste_keys_for its window's class). A terminal pastes
// the primary selection on those keys, so the clipboard's content is lent to it for the paste;
// once the terminal has read it (or after 2 s) the primary selection offers the text it held
// before again, or nothing when it held none. True when every key went.
bool simulate_paste(const platform::Platform& p);
// Waits until the process has read the content published last (at most limit), then while it goes
// on reading further forms of it, until no read came for 150 ms. False when no read came at all.
bool wait_for_paste_read(platform::ClipboardWriter& writer, std::uint32_t reader_pid, std::uint64_t seen,
                         std::chrono::milliseconds limit);
// Ctrl+C the same way (the selection capture of the translation features).
bool simulate_copy(const platform::Platform& p);

// The application in front before the program took the focus, kept in the state's PreviousApp.
// Remembers the window in front now; its process id (0 when none).
std::uint32_t remember_previous_app(const platform::Platform& p, ClipboardState& state);
// Brings the remembered window back to the front when it still exists.
void activate_previous_app(const platform::Platform& p, const ClipboardState& state);
// The executable's file stem of the remembered window's process.
std::optional<std::string> previous_app_name(const platform::Platform& p, const ClipboardState& state);
bool previous_app_is_alive(const platform::Platform& p, const ClipboardState& state);
bool previous_app_is_foreground(const platform::Platform& p, const ClipboardState& state);

// The same operations as jobs of the async runtime's blocking pool, for callers that must not block
// (the translation features); the future carries the operation's result.
std::future<base::Result<ClipboardSnapshot>> save_clipboard_task(framework::App& app);
std::future<bool> simulate_paste_task(framework::App& app);
std::future<void> activate_previous_app_task(framework::App& app);

}  // namespace nimbrel::clipboard
