#include "app/panel/main_panel.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <algorithm>
#include <limits>

#include "clipboard/panel_calls.hpp"
#include "clipboard/paste.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"

namespace nimbrel::app::panel {
namespace {

constexpr std::string_view kMainPanelTarget = "nimbrel_lib::tray";

std::uint64_t now_millis(framework::App& app) { return app.platform().clock->now_millis(); }

void spawn_panel_thread(framework::App& app, const std::string& name, std::function<void()> body) {
    if (auto threads = app.state().try_get<PanelThreads>(); threads && threads->spawn) {
        threads->spawn(name, std::move(body));
        return;
    }
    framework::spawn_named_thread(name, std::move(body));
}

void close_preview(framework::App& app) {
    if (auto preview = app.windows().get("preview")) (void)preview->close();
}

void position_at_bottom(framework::App& app, framework::Window& window) {
    auto screen = framework::get_cursor_screen(app);
    auto rect = panel_rect(screen);
    framework::log::info(kMainPanelTarget, fmt::format("[Tray] position_at_bottom(win): work=({},{},{},{}) scale={} \xE2\x86\x92 panel=({},{}) {}x{}",
                                   screen.work_x, screen.work_y, screen.work_width, screen.work_height, screen.scale,
                                   rect.x, rect.y, rect.width, rect.height));
    (void)window.set_outer_position({rect.x, rect.y});
    (void)window.set_inner_size({static_cast<std::uint32_t>(std::max(rect.width, 1)),
                                 static_cast<std::uint32_t>(std::max(rect.height, 1))});
}

}  // namespace

PanelFlags& panel_flags(framework::App& app) {
    if (auto flags = app.state().try_get<PanelFlags>()) return *flags;
    // Registering twice keeps the first object, so racing first users share one.
    app.state().manage<PanelFlags>(std::make_shared<PanelFlags>());
    return *app.state().try_get<PanelFlags>();
}

std::uint64_t elapsed_since(framework::App& app, std::uint64_t stamp_ms) {
    auto now = now_millis(app);
    return now > stamp_ms ? now - stamp_ms : 0;
}

bool in_grace_period(framework::App& app) {
    return elapsed_since(app, panel_flags(app).last_dialog_close_ms.load()) < kGraceMs;
}

PanelRect panel_rect(const framework::CursorScreen& s) {
    std::int32_t margin = framework::round_saturated(kPanelMargin * s.scale);
    std::int32_t height = framework::round_saturated(kPanelHeight * s.scale);
    // 64-bit sums cut back to 32 bits, as 32-bit arithmetic that may not overflow would give.
    auto i32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                   std::numeric_limits<std::int32_t>::max()));
    };
    PanelRect r;
    r.width = i32(std::int64_t{s.work_width} - 2 * std::int64_t{margin});
    r.x = i32(std::int64_t{s.work_x} + margin);
    r.y = i32(std::int64_t{s.work_y} + s.work_height - margin - height);
    r.height = height;
    return r;
}

void toggle_window(framework::App& app, std::uint32_t user_time) {
    if (in_grace_period(app)) {
        framework::log::info(kMainPanelTarget, "[Tray] toggle_window: in grace period, skipping");
        return;
    }
    auto window = app.windows().get("main");
    if (!window) return;
    bool visible = window->is_visible().value_or(false);
    framework::log::info(kMainPanelTarget, fmt::format("[Tray] toggle_window: visible={}", visible));
    if (visible) {
        request_hide_main_panel(app);
    } else {
        show_main_panel(app, user_time);
    }
}

void show_main_panel(framework::App& app, std::uint32_t user_time) {
    close_preview(app);
    // Before the panel takes the focus: a paste goes back to the application in front now.
    if (app.platform().desktop_windows) clipboard::remember_previous_app(app.platform(), clipboard::clipboard_state(app));
    panel_flags(app).last_dialog_close_ms = now_millis(app);
    auto window = app.windows().get("main");
    if (!window) return;
    position_at_bottom(app, *window);
    // Shown and focused in one step with the user's time, so the window manager lets it in front.
    (void)window->present(user_time);
    app.events().emit("window-will-show", nullptr);
    spawn_panel_thread(app, "main-focus-rtr",
                       [handle = app.shared_from_this(), user_time] { panel_focus_retry(*handle, user_time); });
}

void request_hide_main_panel(framework::App& app) {
    panel_flags(app).last_dialog_close_ms = now_millis(app);
    app.events().emit("window-will-hide", nullptr);
}

void hide_main_panel(framework::App& app) {
    close_preview(app);
    if (auto window = app.windows().get("main")) (void)window->hide();
}

bool is_blur_paused(framework::App& app) {
    auto& flags = panel_flags(app);
    if (flags.open_dialog_count.load() > 0) return true;
    if (!flags.blur_paused.load()) return false;
    auto since = flags.blur_paused_since_ms.load();
    if (since == 0) return true;
    if (elapsed_since(app, since) <= kBlurPauseSafetyNetMs) return true;
    framework::log::warn(kMainPanelTarget, "[Tray] Blur was paused for >5s, auto-unpausing (stuck safety net)");
    flags.blur_paused = false;
    return false;
}

void set_blur_paused(framework::App& app, bool paused) {
    auto& flags = panel_flags(app);
    // The start time first: a reader that sees the flag sees its time.
    if (paused) flags.blur_paused_since_ms = now_millis(app);
    flags.blur_paused = paused;
}

bool foreground_is_own_window(framework::App& app, std::span<const std::string_view> labels) {
    for (auto label : labels) {
        auto window = app.windows().get(std::string(label));
        if (window && window->is_focused().value_or(false)) return true;
    }
    return false;
}

void on_main_window_event(framework::App& app, const framework::WindowEvent& event) {
    if (event.kind != framework::WindowEventKind::FocusLost) return;
    if (in_grace_period(app)) return;
    if (is_blur_paused(app)) return;
    spawn_panel_thread(app, "main-blur", [handle = app.shared_from_this()] { auto_hide_panel_on_blur(*handle); });
}

void auto_hide_panel_on_blur(framework::App& app) {
    app.platform().clock->sleep_for(kBlurSettle);
    if (in_grace_period(app)) return;
    if (is_blur_paused(app)) return;
    if (foreground_is_own_window(app, kKeepingWindows)) return;
    request_hide_main_panel(app);
}

void panel_focus_retry(framework::App& app, std::uint32_t user_time) {
    for (int attempt = 1; attempt <= kFocusChecks; ++attempt) {
        app.platform().clock->sleep_for(kFocusRetryInterval);
        auto window = app.windows().get("main");
        if (!window) return;
        bool focused = window->is_focused().value_or(false);
        bool visible = window->is_visible().value_or(false);
        if (focused) {
            framework::log::info(kMainPanelTarget, fmt::format("[Panel] Focus acquired (attempt {})", attempt));
            return;
        }
        // The flag itself: a menu or the preview took the focus on purpose.
        if (panel_flags(app).blur_paused.load() || !visible) {
            framework::log::info(kMainPanelTarget, fmt::format("[Panel] Focus retry aborted (attempt {})", attempt));
            return;
        }
        if (attempt == kFocusChecks) {
            framework::log::warn(kMainPanelTarget, fmt::format("[Panel] Focus NOT acquired after {} attempts \xE2\x80\x94 keys may still route to "
                                           "the previous app",
                                           kFocusChecks));
            return;
        }
        framework::log::warn(kMainPanelTarget,
                  fmt::format("[Panel] Not focused after show (attempt {}) \xE2\x80\x94 retrying set_focus", attempt));
        (void)window->set_focus(user_time);
    }
}

void attach_main_window_handlers(framework::App& app) {
    auto window = app.windows().get("main");
    if (!window) return;
    window->on_window_event([weak = app.weak_from_this()](const framework::WindowEvent& event) {
        if (auto handle = weak.lock()) on_main_window_event(*handle, event);
    });
}

void give_panel_calls(framework::App& app) {
    auto calls = std::make_shared<clipboard::PanelCalls>();
    calls->hide = [](framework::App& a) { hide_main_panel(a); };
    calls->dialog_opened = [](framework::App& a) { panel_flags(a).open_dialog_count.fetch_add(1); };
    calls->dialog_closed = [](framework::App& a) {
        auto& flags = panel_flags(a);
        flags.open_dialog_count.fetch_sub(1);
        flags.last_dialog_close_ms = a.platform().clock->now_millis();
    };
    app.state().manage<clipboard::PanelCalls>(calls);
}

}  // namespace nimbrel::app::panel
