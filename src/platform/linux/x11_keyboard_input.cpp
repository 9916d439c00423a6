#include "platform/linux/x11_keyboard_input.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

#include "platform/own_key_log.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

// The keysyms that may stand for a key, most likely first. Right Alt is AltGr on many layouts.
std::vector<KeySym> keysyms_for(std::uint16_t key) {
    switch (key) {
        case vk::kLeftControl: return {XK_Control_L};
        case vk::kRightControl: return {XK_Control_R};
        case vk::kLeftShift: return {XK_Shift_L};
        case vk::kRightShift: return {XK_Shift_R};
        case vk::kLeftWin: return {XK_Super_L};
        case vk::kRightWin: return {XK_Super_R};
        case vk::kLeftAlt: return {XK_Alt_L};
        case vk::kRightAlt: return {XK_Alt_R, XK_ISO_Level3_Shift};
        case vk::kInsert: return {XK_Insert};
        default: break;
    }
    if (key >= 'A' && key <= 'Z') return {static_cast<KeySym>(XK_a + (key - 'A'))};
    if (key >= '0' && key <= '9') return {static_cast<KeySym>(XK_0 + (key - '0'))};
    return {};
}

bool pressed(const char keys[32], KeyCode code) { return (keys[code / 8] & (1 << (code % 8))) != 0; }

}  // namespace

bool X11KeyboardInput::connect() {
    if (!connection_) connection_ = X11Connection::open();
    return connection_ != nullptr;
}

bool X11KeyboardInput::is_key_down(std::uint16_t key) {
    std::lock_guard g(mutex_);
    if (!connect()) return false;
    Display* d = connection_->display();
    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (KeySym sym : keysyms_for(key)) {
        KeyCode code = XKeysymToKeycode(d, sym);
        if (code != 0 && pressed(keys, code)) return true;
    }
    return false;
}

bool X11KeyboardInput::non_modifier_key_down() {
    std::lock_guard g(mutex_);
    if (!connect()) return false;
    Display* d = connection_->display();
    char keys[32] = {};
    XQueryKeymap(d, keys);
    // The server's own list of the keys that act as modifiers (AltGr and the like included).
    XModifierKeymap* modifiers = XGetModifierMapping(d);
    if (modifiers == nullptr) return false;
    const int count = 8 * modifiers->max_keypermod;
    auto is_modifier = [&](int code) {
        for (int i = 0; i < count; ++i) {
            if (modifiers->modifiermap[i] == code) return true;
        }
        return false;
    };
    bool held = false;
    for (int code = 8; code < 256 && !held; ++code) {
        held = pressed(keys, static_cast<KeyCode>(code)) && !is_modifier(code);
    }
    XFreeModifiermap(modifiers);
    return held;
}

std::size_t X11KeyboardInput::send(const std::vector<KeyStroke>& strokes) {
    std::lock_guard g(mutex_);
    if (!connect()) return 0;
    Display* d = connection_->display();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) return 0;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    // Every key is resolved first: a shortcut sent in part could leave Control held down.
    std::vector<KeyCode> codes;
    for (const auto& s : strokes) {
        KeyCode chosen = 0;
        for (KeySym sym : keysyms_for(s.key)) {
            KeyCode code = XKeysymToKeycode(d, sym);
            if (code == 0) continue;
            if (chosen == 0) chosen = code;
            // A release goes to the variant that is actually held.
            if (!s.down && pressed(keys, code)) {
                chosen = code;
                break;
            }
        }
        if (chosen == 0) return 0;
        codes.push_back(chosen);
    }
    std::size_t sent = 0;
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        // The keystroke overlay leaves out the keys we type ourselves.
        if (strokes[i].down && own_keys_) own_keys_->note(codes[i]);
        if (XTestFakeKeyEvent(d, codes[i], strokes[i].down ? True : False, CurrentTime) == 0) break;
        ++sent;
    }
    XSync(d, False);
    return sent;
}

}  // namespace nimbrel::platform::linux_backend
