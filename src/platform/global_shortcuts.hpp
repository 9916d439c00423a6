#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "base/result.hpp"

namespace nimbrel::platform {

// One system-wide key combination in the program's own terms: modifier bits and one key named
// as the accelerator grammar names it (app/hotkeys/accelerator.hpp): a single character ("V",
// "5", "!", "Ä"), "F1".."F24", or a named key such as "ArrowUp", "Space", "Enter", "PageDown".
struct Shortcut {
    static constexpr std::uint8_t kCtrl = 1;
    static constexpr std::uint8_t kAlt = 2;
    static constexpr std::uint8_t kShift = 4;
    static constexpr std::uint8_t kSuper = 8;

    std::uint8_t modifiers = 0;
    std::string key;

    // The normalised text, modifiers in a fixed order: "Ctrl+Alt+Shift+Super+Key".
    std::string text() const {
        std::string out;
        if (modifiers & kCtrl) out += "Ctrl+";
        if (modifiers & kAlt) out += "Alt+";
        if (modifiers & kShift) out += "Shift+";
        if (modifiers & kSuper) out += "Super+";
        return out + key;
    }

    bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

// Called on the main thread for the shortcut's key events.
using ShortcutHandler = std::function<void(ShortcutState)>;

// The system-wide hotkey service. Every call may come from any thread; the work happens on the
// main thread and the call returns once it is done. The main loop must be running (or the
// caller must be on the main thread).
class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;

    // Grabs the combination and calls handler for its events. The failure is a text for the
    // user: the combination is held by another application, this program has it already, or no
    // key of the keyboard produces it.
    virtual base::Result<void> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) = 0;
    // Releases the combination; false when it was not registered.
    virtual bool unregister_shortcut(const Shortcut& shortcut) = 0;
    virtual bool is_registered(const Shortcut& shortcut) const = 0;
    // While a handler runs: the X server time of the key event it handles (0 when unknown or
    // outside a handler). A window shown for the key press is presented with it, so the window
    // manager lets it take the focus.
    virtual std::uint32_t current_event_time() const { return 0; }
};

}  // namespace nimbrel::platform
