#include "clipboard/paste_keys.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace nimbrel::clipboard {
namespace {

// Window classes of terminal emulators, in lower case.
constexpr std::array<std::string_view, 44> kTerminalClasses = {
    "xterm", "uxterm", "kterm", "urxvt", "rxvt", "rxvt-unicode", "aterm", "eterm", "mlterm", "st", "st-256color",
    "xfce4-terminal", "terminal", "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "kgx",
    "org.gnome.console", "ptyxis", "org.gnome.ptyxis", "konsole", "org.kde.konsole", "yakuake", "kitty", "alacritty",
    "foot", "footclient", "wezterm", "org.wezfurlong.wezterm", "terminator", "tilix", "com.gexperts.tilix",
    "lxterminal", "mate-terminal", "qterminal", "terminology", "sakura", "guake", "tilda", "termite", "roxterm",
    "cool-retro-term", "io.elementary.terminal", "deepin-terminal"};

bool is_terminal_name(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::find(kTerminalClasses.begin(), kTerminalClasses.end(), name) != kTerminalClasses.end();
}

}  // namespace

PasteKeys paste_keys_for(const std::optional<platform::WindowClass>& window_class) {
    if (window_class && (is_terminal_name(window_class->instance) || is_terminal_name(window_class->name))) {
        return PasteKeys::ShiftInsert;
    }
    return PasteKeys::ControlV;
}

}  // namespace nimbrel::clipboard
