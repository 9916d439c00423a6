#include "app/shell_windows.hpp"

#include <fmt/format.h>

#include <fstream>

#include "framework/command_context.hpp"
#include "platform/app_folders.hpp"
#include "framework/engine_observer.hpp"
#include "i18n/localize.hpp"
#include "framework/cursor_screen.hpp"
#include "config/declared_windows.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/log.hpp"
#include "framework/page_theme.hpp"

namespace nimbrel::app {
namespace {

constexpr std::string_view kShellWindowsTarget = "nimbrel_lib::tray";

struct ShellWindow {
    const char* label;
    double width;
    double height;
    std::optional<double> min_width;
    std::optional<double> min_height;
};

constexpr ShellWindow kSettings{"settings", 820, 640, 680, 520};
constexpr ShellWindow kUserGuide{"user-guide", 720, 860, std::nullopt, std::nullopt};

config::StaticWindowSpec window_spec(framework::App& app, const ShellWindow& w, std::string url, std::string title) {
    config::StaticWindowSpec spec;
    spec.label = w.label;
    spec.url = std::move(url);
    spec.title = std::move(title);
    spec.width = w.width;
    spec.height = w.height;
    spec.min_width = w.min_width;
    spec.min_height = w.min_height;
    spec.resizable = true;
    spec.center = true;
    // Placed on the cursor's monitor before anyone sees it.
    spec.visible = false;
    spec.background_rgb = framework::page_background_rgb(app);
    return spec;
}

// Closes an open window of the label and waits for it to go, on the calling thread.
bool close_existing(framework::App& app, const std::string& label) {
    auto old = app.windows().get(label);
    if (!old) return false;
    (void)old->close();
    app.platform().clock->sleep_for(framework::kReopenDelay);
    return true;
}

// What follows a successful build: the engine observer, the fit to the cursor's monitor, show and
// focus.
void finish_opening(framework::App& app, framework::Window& window, const ShellWindow& w, std::uint32_t user_time) {
    framework::attach_engine_observer(window);
    if (app.platform().screens) framework::fit_window_on_cursor_screen(*app.platform().screens, window, w.width, w.height);
    (void)window.present(user_time);
}

long long elapsed_ms(framework::App& app, std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(app.platform().clock->steady_now() - since).count();
}

}  // namespace

base::Result<void> recreate_settings_window(framework::App& app, std::uint32_t user_time,
                                            std::string_view tab) {
    if (app.windows().get(kSettings.label)) framework::log::info(kShellWindowsTarget, "[Settings] Closing existing window");
    close_existing(app, kSettings.label);
    auto started = app.platform().clock->steady_now();
    auto url = config::settings_page_url(static_cast<std::int64_t>(app.platform().clock->now_millis()), tab);
    framework::log::info(kShellWindowsTarget, "[Settings] Creating new window url=" + url);
    auto spec = window_spec(app, kSettings, url, i18n::localize("settingsWindow.title"));
    framework::log::info(kShellWindowsTarget, "[Settings] Builder ready, calling build()");
    std::shared_ptr<framework::Window> window;
    try {
        window = app.platform().webview->build_window(spec);
    } catch (const std::exception& e) {
        framework::log::error(kShellWindowsTarget, fmt::format("[Settings] Failed to create window after {}ms: {}", elapsed_ms(app, started), e.what()));
        return base::failure(e.what());
    }
    framework::log::info(kShellWindowsTarget, fmt::format("[Settings] Window built in {}ms, showing", elapsed_ms(app, started)));
    finish_opening(app, *window, kSettings, user_time);
    framework::log::info(kShellWindowsTarget, "[Settings] Window created, showing");
    return {};
}

base::Result<void> recreate_user_guide_window(framework::App& app, std::uint32_t user_time) {
    close_existing(app, kUserGuide.label);
    auto spec = window_spec(app, kUserGuide, "/user-guide.html", i18n::localize("windows.userGuide"));
    std::shared_ptr<framework::Window> window;
    try {
        window = app.platform().webview->build_window(spec);
    } catch (const std::exception& e) {
        return base::failure(e.what());
    }
    finish_opening(app, *window, kUserGuide, user_time);
    return {};
}

void open_settings(framework::App& app, std::uint32_t user_time, std::string_view tab) {
    (void)recreate_settings_window(app, user_time, tab);
    focus_window(app, kSettings.label, user_time);
}

void focus_window(framework::App& app, const std::string& label, std::uint32_t user_time) {
    if (auto window = app.windows().get(label)) (void)window->present(user_time);
}

nlohmann::json cmd_open_settings_window(framework::CommandContext& ctx) {
    auto tracker = ctx.state<diagnostics::Tracker>("tracker");
    if (auto opened = recreate_settings_window(ctx.app()); !opened) throw framework::CommandError(opened.error());
    diagnostics::track(*tracker, "settings_opened");
    return nullptr;
}

nlohmann::json cmd_close_settings_window(framework::CommandContext& ctx) {
    auto window = ctx.app().windows().get(kSettings.label);
    if (window && !window->close()) throw framework::CommandError("cannot close the settings window");
    return nullptr;
}

nlohmann::json cmd_open_user_guide_window(framework::CommandContext& ctx) {
    if (auto opened = recreate_user_guide_window(ctx.app()); !opened) throw framework::CommandError(opened.error());
    return nullptr;
}

nlohmann::json cmd_set_hotkey_recording(framework::CommandContext& ctx) {
    bool active = ctx.arg<bool>("active");
    auto window = ctx.app().windows().get(ctx.window_label());
    if (!window) throw framework::CommandError("no window " + ctx.window_label());
    if (auto grabbed = window->set_keyboard_grab(active); !grabbed) throw framework::CommandError(grabbed.error());
    return nullptr;
}

nlohmann::json cmd_set_page_theme(framework::CommandContext& ctx) {
    (void)framework::remember_page_theme(ctx.app(), ctx.arg<bool>("dark"));
    return nullptr;
}

}  // namespace nimbrel::app
