#include "app/tray/tray.hpp"

#include <fmt/format.h>

#include "i18n/localize.hpp"
#include "app/panel/main_panel.hpp"
#include "app/setup.hpp"
#include "app/shell_windows.hpp"
#include "app/tray/tray_icons.hpp"
#include "base/identity.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"
#include "update/update_status.hpp"

namespace nimbrel::app::tray {
namespace {

constexpr std::string_view kTrayTarget = "nimbrel_lib::tray";

using platform::TrayMenuEntry;

TrayState& tray_state(framework::App& app) {
    if (auto state = app.state().try_get<TrayState>()) return *state;
    app.state().manage<TrayState>(std::make_shared<TrayState>());
    return *app.state().try_get<TrayState>();
}

std::shared_ptr<platform::TrayIcon> find_tray(framework::App& app) {
    auto& trays = app.platform().trays;
    return trays ? trays->by_id(kTrayId) : nullptr;
}

std::optional<platform::TrayImage> themed_image(framework::App& app, const std::vector<std::uint8_t>& stored) {
    bool dark = taskbar_is_dark(app);
    // Whitened in place: the pixels need no second trip through PNG.
    auto image = decode_tray_image(stored);
    if (image && dark) whiten_pixels(image->rgba);
    return image;
}

update::UpdateStatus current_update_status(framework::App& app) {
    auto service = app.state().try_get<update::UpdateService>();
    return service ? update::snapshot_update_status(*service) : update::UpdateStatus{};
}

void schedule_theme_round(std::weak_ptr<framework::App> weak, std::shared_ptr<ThemeWatch> watch) {
    auto app = weak.lock();
    if (!app) return;
    // The desktop is asked over D-Bus, which may take a moment: never on the main thread.
    app->platform().main_loop->post_delayed(kThemePollInterval, [weak, watch] {
        auto a = weak.lock();
        if (!a) return;
        a->spawn_blocking([weak, watch] {
            if (auto b = weak.lock()) theme_watch_round(*b, *watch);
            schedule_theme_round(weak, watch);
        });
    });
}

}  // namespace

std::string tray_id() { return std::string(kTrayId); }

TrayMenuEntry version_menu_item(std::string text) { return TrayMenuEntry::item("version_info", std::move(text), false); }

std::vector<TrayMenuEntry> tray_menu_entries(bool update_ready, const std::optional<std::string>& version) {
    std::vector<TrayMenuEntry> menu;
    if (!update_ready) {
        menu.push_back(version_menu_item(i18n::localize("tray.version", i18n::LocaleParam{"version", base::kVersion})));
    } else if (version) {
        menu.push_back(TrayMenuEntry::item("update_restart",
                                           i18n::localize("tray.restartToUpdate", i18n::LocaleParam{"version", *version})));
    } else {
        menu.push_back(TrayMenuEntry::item("update_restart", i18n::localize("tray.restartToUpdateNoVersion")));
    }
    menu.push_back(TrayMenuEntry::separator());
    menu.push_back(TrayMenuEntry::item("toggle", i18n::localize("tray.showHide")));
    menu.push_back(TrayMenuEntry::item("user_guide", i18n::localize("tray.userGuide")));
    menu.push_back(TrayMenuEntry::item("settings", i18n::localize("tray.settings")));
    menu.push_back(TrayMenuEntry::separator());
    menu.push_back(TrayMenuEntry::item("quit", i18n::localize("tray.quit")));
    return menu;
}

base::Result<void> build_tray_menu(framework::App&, platform::TrayIcon& tray, bool update_ready,
                                   const std::optional<std::string>& version) {
    if (!tray.set_menu(tray_menu_entries(update_ready, version))) return base::failure("cannot set the tray menu");
    return {};
}

void refresh_tray_menu(framework::App& app) {
    auto tray = find_tray(app);
    if (!tray) return;
    auto status = current_update_status(app);
    (void)build_tray_menu(app, *tray, status.downloaded, status.version);
}

bool taskbar_is_dark(framework::App& app) {
    auto& theme = app.platform().desktop_theme;
    return theme && theme->panel_is_dark();
}

std::optional<platform::TrayImage> tray_icon_image(framework::App& app) { return themed_image(app, normal_icon_png()); }

std::optional<platform::TrayImage> tray_badge_icon_image(framework::App& app) {
    return themed_image(app, badge_icon_png());
}

void apply_tray_icon(framework::App& app, platform::TrayIcon& tray) {
    if (auto image = tray_icon_image(app)) (void)tray.set_icon(*image);
}

void apply_tray_badge_icon(framework::App& app, platform::TrayIcon& tray) {
    if (auto image = tray_badge_icon_image(app)) (void)tray.set_icon(*image);
}

void set_tray_update_state(framework::App& app, bool show_badge, bool update_ready,
                           const std::optional<std::string>& version) {
    auto tray = find_tray(app);
    if (!tray) {
        framework::log::warn(kTrayTarget, fmt::format("[Tray] Could not find tray icon with id '{}'", kTrayId));
        return;
    }
    {
        auto& state = tray_state(app);
        std::lock_guard g(state.icon_lock);
        if (show_badge) {
            apply_tray_badge_icon(app, *tray);
        } else {
            apply_tray_icon(app, *tray);
        }
        state.update_ready = show_badge;
    }
    (void)build_tray_menu(app, *tray, update_ready, version);
}

bool theme_watch_round(framework::App& app, ThemeWatch& watch) {
    bool dark = taskbar_is_dark(app);
    if (dark == watch.last_dark) return false;
    watch.last_dark = dark;
    auto tray = find_tray(app);
    if (!tray) return false;
    {
        auto& state = tray_state(app);
        std::lock_guard g(state.icon_lock);
        if (state.update_ready) {
            apply_tray_badge_icon(app, *tray);
        } else {
            apply_tray_icon(app, *tray);
        }
    }
    framework::log::info("nimbrel_lib", fmt::format("[Tray] Re-themed for taskbar dark={}", dark));
    return true;
}

void watch_taskbar_theme(framework::App& app) {
    auto watch = std::make_shared<ThemeWatch>();
    std::weak_ptr<framework::App> weak = app.weak_from_this();
    app.spawn_blocking([weak, watch] {
        auto a = weak.lock();
        if (!a) return;
        watch->last_dark = taskbar_is_dark(*a);
        schedule_theme_round(weak, watch);
    });
}

void on_tray_menu_event(framework::App& app, const std::string& id, std::uint32_t event_time) {
    framework::log::info(kTrayTarget, "[Tray] Menu event: " + id);
    if (id == "quit") {
        app.request_exit(0);
    } else if (id == "toggle") {
        panel::toggle_window(app, event_time);
    } else if (id == "settings") {
        open_settings(app, event_time);
    } else if (id == "user_guide") {
        (void)recreate_user_guide_window(app, event_time);
        focus_window(app, "user-guide", event_time);
    } else if (id == "update_restart") {
        framework::log::info(kTrayTarget, "[Tray] User clicked 'Restart to Update' \xE2\x80\x94 installing...");
        app.spawn([handle = app.shared_from_this()] { install_update_from_tray(*handle); });
    }
}

void install_update_from_tray(framework::App& app) {
    base::Result<void> installed = base::failure("No update downloaded");
    auto installer = app.state().try_get<update::UpdateInstaller>();
    if (installer && installer->install) installed = installer->install(app);
    if (installed) return;
    framework::log::error(kTrayTarget, "[Tray] Install failed: " + installed.error());
    open_settings(app);
}

bool wait_for_tray_host(framework::App& app) {
    auto trays = app.platform().trays;
    if (!trays) return false;
    auto& clock = *app.platform().clock;
    for (auto waited = std::chrono::milliseconds(0);; waited += kTrayHostPoll) {
        if (trays->host_available()) return true;
        if (waited >= kTrayHostGrace) break;
        clock.sleep_for(kTrayHostPoll);
    }
    framework::log::warn(kTrayTarget,
              "[Tray] No StatusNotifier host or system tray is running: the tray icon cannot be shown; the settings "
              "window opens at start instead");
    return false;
}

void check_tray_host_at_start(framework::App& app, bool tray_only) {
    framework::spawn_named_thread("tray-host", [handle = app.shared_from_this(), tray_only] {
        if (!wait_for_tray_host(*handle) && tray_only) open_settings(*handle);
    });
}

void setup_tray(framework::App& app) {
    // The update feature reaches the tray through this call, also when the icon fails below.
    app.state().manage<update::UpdateTrayCalls>(
        std::make_shared<update::UpdateTrayCalls>(update::UpdateTrayCalls{set_tray_update_state}));
    // 22. The first menu, in the language set-up applied.
    auto menu = tray_menu_entries(false, std::nullopt);
    // 23. The icon.
    auto image = tray_icon_image(app);
    if (!image) throw SetupError("failed to build tray icon");
    if (!app.platform().trays) throw SetupError("failed to build tray icon: no tray service");
    platform::TraySpec spec;
    spec.id = tray_id();
    spec.title = base::kProductName;
    spec.icon = std::move(*image);
    spec.menu = std::move(menu);
    spec.menu_on_left_click = true;
    spec.on_menu = [weak = app.weak_from_this()](const std::string& id, std::uint32_t time) {
        if (auto a = weak.lock()) on_tray_menu_event(*a, id, time);
    };
    if (auto built = app.platform().trays->build(std::move(spec)); !built) throw SetupError(built.error());
    // 24. The theme watcher.
    watch_taskbar_theme(app);
}

}  // namespace nimbrel::app::tray
