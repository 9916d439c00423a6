#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "platform/tray.hpp"

// The tray icon and its menu: the program's permanent way back when the panel is hidden. The
// menu shows the version (or, once an update is downloaded, the item that installs it), toggles
// the panel, opens the user guide and the settings, and quits.
namespace nimbrel::app::tray {

inline constexpr std::string_view kTrayId = "nimbrel-tray";
// How often the watcher looks at the desktop's colour scheme.
inline constexpr std::chrono::seconds kThemePollInterval{3};

std::string tray_id();

// Which picture is in use, so a re-theme applies the right one. The mutex makes choosing a
// picture, applying it and recording the choice one step against the theme watcher.
struct TrayState {
    std::mutex icon_lock;
    bool update_ready = false;  // under icon_lock
};

// The disabled first item that names the version.
platform::TrayMenuEntry version_menu_item(std::string text);
// The seven entries in the current language: the version line, or the restart-to-update item
// when an update is ready (with its version when known); then toggle, user guide, settings and
// quit around two separators.
std::vector<platform::TrayMenuEntry> tray_menu_entries(bool update_ready, const std::optional<std::string>& version);
// Replaces the tray's menu by those entries; fails with the error text when it cannot.
base::Result<void> build_tray_menu(framework::App& app, platform::TrayIcon& tray, bool update_ready,
                                   const std::optional<std::string>& version);
// Rebuilds the menu in the current language from the update status; nothing without a tray.
void refresh_tray_menu(framework::App& app);

// The desktop prefers a dark scheme (so the panel the icon sits on is dark).
bool taskbar_is_dark(framework::App& app);
// The normal or the badge picture, whitened on a dark panel when that works; no value only when
// the picture does not decode.
std::optional<platform::TrayImage> tray_icon_image(framework::App& app);
std::optional<platform::TrayImage> tray_badge_icon_image(framework::App& app);
void apply_tray_icon(framework::App& app, platform::TrayIcon& tray);
void apply_tray_badge_icon(framework::App& app, platform::TrayIcon& tray);

// The update feature's news for the tray: the badge picture, and the menu with or without the
// restart item. Without a tray it logs a warning.
void set_tray_update_state(framework::App& app, bool show_badge, bool update_ready,
                           const std::optional<std::string>& version);

// One round of the theme watcher: re-applies the picture when the scheme differs from the last
// one seen. True when it re-themed.
struct ThemeWatch {
    bool last_dark = false;
};
bool theme_watch_round(framework::App& app, ThemeWatch& watch);
// Starts the watcher: a round every 3 seconds, off the main thread, for the life of the program.
void watch_taskbar_theme(framework::App& app);

// The menu's handler (main thread); event_time is the X time of the click or key.
void on_tray_menu_event(framework::App& app, const std::string& id, std::uint32_t event_time);
// Installs the downloaded update; on failure logs it and opens the settings window.
void install_update_from_tray(framework::App& app);

// How long start-up gives the desktop's tray to appear (a panel may start after the program at
// log-in), and how often it looks within that time.
inline constexpr std::chrono::milliseconds kTrayHostGrace{3000};
inline constexpr std::chrono::milliseconds kTrayHostPoll{500};
// Looks for a StatusNotifier host or a system tray until one shows or the grace time is over.
// Without one the icon is never seen: logs one warning and returns false. Blocks; not on the
// main thread.
bool wait_for_tray_host(framework::App& app);
// Starts the thread "tray-host" that does that; when no host appears and the program keeps to the
// tray (Background Mode), it opens the settings window, the only other way to reach and quit it.
void check_tray_host_at_start(framework::App& app, bool tray_only);

// Set-up's tray steps: the first menu, the icon (fatal without a picture: "failed to build tray
// icon"; fatal when it cannot be built), then the theme watcher. Throws SetupError.
void setup_tray(framework::App& app);

}  // namespace nimbrel::app::tray
