#include "platform/linux/input_labels.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>


namespace nimbrel::platform::linux_backend {
namespace {

std::string with_modifiers(unsigned held, const std::string& name) {
    std::string out;
    if (held & kHeldCtrl) out += "Ctrl+";
    if (held & kHeldAlt) out += "Alt+";
    if (held & kHeldShift) out += "Shift+";
    if (held & kHeldSuper) out += "Super+";
    return out + name;
}

std::optional<std::string> named(KeySym sym) {
    switch (sym) {
        case XK_Return:
        case XK_KP_Enter: return "Enter";
        case XK_Escape: return "Esc";
        case XK_space: return "Space";
        case XK_BackSpace: return "Backspace";
        case XK_Tab:
        case XK_ISO_Left_Tab: return "Tab";
        case XK_Delete: return "Del";
        case XK_Insert: return "Ins";
        case XK_Home: return "Home";
        case XK_End: return "End";
        case XK_Page_Up: return "PgUp";
        case XK_Page_Down: return "PgDn";
        case XK_Left: return "\xE2\x86\x90";
        case XK_Up: return "\xE2\x86\x91";
        case XK_Right: return "\xE2\x86\x92";
        case XK_Down: return "\xE2\x86\x93";
        case XK_Caps_Lock: return "Caps Lock";
        case XK_Print: return "PrtSc";
        default: break;
    }
    if (sym >= XK_F1 && sym <= XK_F35) {
        // Appended, not "F" + to_string(): GCC 12 at -O3 warns falsely (-Wrestrict) on the join.
        std::string label = "F";
        label += std::to_string(sym - XK_F1 + 1);
        return label;
    }
    return std::nullopt;
}

}  // namespace

unsigned modifier_of(KeySym sym) {
    switch (sym) {
        case XK_Control_L:
        case XK_Control_R: return kHeldCtrl;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R: return kHeldAlt;
        case XK_Shift_L:
        case XK_Shift_R: return kHeldShift;
        case XK_Super_L:
        case XK_Super_R: return kHeldSuper;
        default: return 0;
    }
}

std::optional<std::string> key_label(KeySym sym, unsigned held) {
    if (sym == NoSymbol || modifier_of(sym) != 0 || sym == XK_ISO_Level3_Shift) return std::nullopt;
    if (auto n = named(sym)) return with_modifiers(held, *n);
    // Letters are shown as on the keycap; any other key with a character shows that character.
    char buf[16] = {};
    if (xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(xkb_keysym_to_upper(static_cast<xkb_keysym_t>(sym))), buf,
                           sizeof(buf)) > 1) {
        std::string text(buf);
        bool printable = !text.empty() && static_cast<unsigned char>(text[0]) >= 0x20 && text != "\x7F";
        if (printable) return with_modifiers(held, text);
    }
    const char* name = XKeysymToString(sym);
    if (name == nullptr) return std::nullopt;
    return with_modifiers(held, name);
}

std::optional<std::string> click_label(int button, unsigned held) {
    switch (button) {
        case 1: return with_modifiers(held, "Left Click");
        case 2: return with_modifiers(held, "Middle Click");
        case 3: return with_modifiers(held, "Right Click");
        case 8: return with_modifiers(held, "Back");
        case 9: return with_modifiers(held, "Forward");
        default: return std::nullopt;
    }
}

}  // namespace nimbrel::platform::linux_backend
