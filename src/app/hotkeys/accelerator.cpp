#include "app/hotkeys/accelerator.hpp"

#include <glib.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

namespace nimbrel::app::hotkeys {
namespace {

using platform::Shortcut;

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<std::uint8_t> modifier_bit(std::string_view token) {
    static const std::array<std::pair<std::string_view, std::uint8_t>, 14> kModifiers = {{
        {"cmdorctrl", Shortcut::kCtrl},
        {"commandorcontrol", Shortcut::kCtrl},
        {"cmdorcontrol", Shortcut::kCtrl},
        {"commandorctrl", Shortcut::kCtrl},
        {"ctrl", Shortcut::kCtrl},
        {"control", Shortcut::kCtrl},
        {"shift", Shortcut::kShift},
        {"alt", Shortcut::kAlt},
        {"option", Shortcut::kAlt},
        {"super", Shortcut::kSuper},
        {"meta", Shortcut::kSuper},
        {"cmd", Shortcut::kSuper},
        {"command", Shortcut::kSuper},
        {"win", Shortcut::kSuper},
    }};
    auto lower = lower_ascii(token);
    for (const auto& [name, bit] : kModifiers) {
        if (lower == name) return bit;
    }
    return std::nullopt;
}

// Named keys: every accepted spelling, lower-cased, and the name the program keeps.
std::optional<std::string> named_key(std::string_view token) {
    static const std::array<std::pair<std::string_view, std::string_view>, 38> kNames = {{
        {"arrowup", "ArrowUp"},
        {"up", "ArrowUp"},
        {"arrowdown", "ArrowDown"},
        {"down", "ArrowDown"},
        {"arrowleft", "ArrowLeft"},
        {"left", "ArrowLeft"},
        {"arrowright", "ArrowRight"},
        {"right", "ArrowRight"},
        {"enter", "Enter"},
        {"return", "Enter"},
        {"tab", "Tab"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"backspace", "Backspace"},
        {"delete", "Delete"},
        {"del", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "PageUp"},
        {"pagedown", "PageDown"},
        {"space", "Space"},
        {"spacebar", "Space"},
        {"printscreen", "PrintScreen"},
        {"pause", "Pause"},
        {"scrolllock", "ScrollLock"},
        {"contextmenu", "ContextMenu"},
        {"audiovolumeup", "AudioVolumeUp"},
        {"volumeup", "AudioVolumeUp"},
        {"audiovolumedown", "AudioVolumeDown"},
        {"volumedown", "AudioVolumeDown"},
        {"audiovolumemute", "AudioVolumeMute"},
        {"volumemute", "AudioVolumeMute"},
        {"mediaplaypause", "MediaPlayPause"},
        {"mediatracknext", "MediaTrackNext"},
        {"mediatrackprevious", "MediaTrackPrevious"},
        {"mediastop", "MediaStop"},
        {"plus", "+"},
    }};
    auto lower = lower_ascii(token);
    for (const auto& [name, canonical] : kNames) {
        if (lower == name) return std::string(canonical);
    }
    // F1 to F24.
    if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
        int n = 0;
        auto [end, ec] = std::from_chars(lower.data() + 1, lower.data() + lower.size(), n);
        if (ec == std::errc() && end == lower.data() + lower.size() && lower[1] != '0' && n >= 1 && n <= 24) {
            return "F" + std::to_string(n);
        }
    }
    return std::nullopt;
}

// A key given as one character: the character itself, letters upper-cased as the settings
// page writes them; the space bar comes as " ". Nothing for a token of more than one character,
// the reason for one that is no key.
base::Result<std::optional<std::string>> character_key(std::string_view token) {
    if (!g_utf8_validate(token.data(), static_cast<gssize>(token.size()), nullptr)) {
        return base::failure("the text is not valid UTF-8");
    }
    if (g_utf8_strlen(token.data(), static_cast<gssize>(token.size())) != 1) return std::optional<std::string>();
    gunichar c = g_utf8_get_char(token.data());
    if (c == ' ') return std::string("Space");
    if (!g_unichar_isgraph(c)) return base::failure("a control character is not a key");
    gunichar upper = g_unichar_toupper(c);
    char buf[8] = {};
    int n = g_unichar_to_utf8(upper, buf);
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    out += s;
    out += '"';
    return out;
}

}  // namespace

base::Result<platform::Shortcut> parse_accelerator(std::string_view text) {
    if (text.empty()) {
        return base::failure("the text is empty");
    }

    // The key is the part after the last "+"; a text ending in "++" has "+" as its key.
    std::string_view mods_part;
    std::string_view key_part;
    if (text.size() >= 2 && text.substr(text.size() - 2) == "++") {
        mods_part = text.substr(0, text.size() - 2);
        key_part = "+";
    } else if (text == "+") {
        key_part = "+";
    } else {
        auto pos = text.rfind('+');
        if (pos == std::string_view::npos) {
            key_part = text;
        } else {
            mods_part = text.substr(0, pos);
            key_part = text.substr(pos + 1);
            if (mods_part.empty()) {
                return base::failure("nothing comes before \"+\"");
            }
        }
    }

    Shortcut shortcut;
    if (!mods_part.empty()) {
        std::size_t start = 0;
        for (;;) {
            auto end = mods_part.find('+', start);
            auto token = trim_spaces(mods_part.substr(start, end == std::string_view::npos ? end : end - start));
            if (token.empty()) {
                return base::failure("a part between two \"+\" is empty");
            }
            auto bit = modifier_bit(token);
            if (!bit) {
                return base::failure(named_key(token) || token.size() == 1
                                         ? "only the last part may be a key, not " + quoted(token)
                                         : "unknown modifier " + quoted(token));
            }
            shortcut.modifiers |= *bit;
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }

    if (key_part.empty()) {
        return base::failure("a key must follow the last \"+\"");
    }
    // A lone space is the space bar; spaces around a name are not part of it.
    auto key_token = key_part == " " ? key_part : trim_spaces(key_part);
    if (key_token.empty()) {
        return base::failure("a key must follow the last \"+\"");
    }
    if (modifier_bit(key_token)) {
        return base::failure("a key must follow the modifiers");
    }
    auto character = character_key(key_token);
    if (!character) return base::failure(std::move(character.error()));
    auto key = *character ? std::move(*character) : named_key(key_token);
    if (!key) return base::failure("unknown key " + quoted(key_token));
    shortcut.key = std::move(*key);
    return shortcut;
}

}  // namespace nimbrel::app::hotkeys
