#include "translate/popup.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>

#include "base/result.hpp"
#include "config/declared_windows.hpp"
#include "platform/app_folders.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "framework/page_theme.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"
#include "translate/translate_commands.hpp"
#include "translate/translate_state.hpp"

namespace nimbrel::translate {
namespace {

constexpr const char* kPopupTarget = "nimbrel_lib::translate";

PopupState& popup_state(framework::App& app) { return translate_state(app).popup; }

std::int32_t saturate(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

bool holds(const platform::ScreenRect& r, std::int32_t x, std::int32_t y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

double scale_of(const platform::MonitorInfo& m) { return m.scale.value_or(1.0) > 0 ? m.scale.value_or(1.0) : 1.0; }

std::optional<platform::MonitorInfo> target_monitor(framework::App& app) {
    auto monitors = app.platform().screens->monitors();
    if (monitors.empty()) return std::nullopt;
    if (auto cursor = app.platform().screens->cursor_position()) {
        for (const auto& m : monitors) {
            if (holds(m.rect, cursor->x, cursor->y)) return m;
        }
    }
    return monitors.front();
}

std::optional<platform::MonitorInfo> monitor_at(framework::App& app, std::int32_t x, std::int32_t y) {
    for (const auto& m : app.platform().screens->monitors()) {
        if (holds(m.rect, x, y)) return m;
    }
    return std::nullopt;
}

void persist_popup_position_task(std::shared_ptr<framework::App> app);

void record_pending_popup_position(const std::shared_ptr<framework::App>& app, std::string key, std::int32_t x,
                                   std::int32_t y) {
    auto& s = popup_state(*app);
    bool was_scheduled = false;
    {
        std::lock_guard g(s.pending_mutex);
        s.pending = PendingPopupPosition{std::move(key), x, y};
        was_scheduled = s.persist_scheduled.exchange(true);
    }
    if (!was_scheduled) app->spawn([app] { persist_popup_position_task(app); });
}

void persist_popup_position_task(std::shared_ptr<framework::App> app) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto& s = popup_state(*app);
    std::optional<PendingPopupPosition> pending;
    {
        std::lock_guard g(s.pending_mutex);
        pending = std::exchange(s.pending, std::nullopt);
        s.persist_scheduled = false;
    }
    if (!pending) return;
    auto folder = platform::roaming_data_folder(*app->platform().env);
    auto settings_state = app->state().try_get<settings::SettingsState>();
    if (!folder || !settings_state) return;
    auto settings = settings_state->lock();
    auto it = settings->translate_popup_positions.find(pending->key);
    if (it != settings->translate_popup_positions.end() && it->second == std::make_pair(pending->x, pending->y)) return;
    settings->translate_popup_positions[pending->key] = {pending->x, pending->y};
    if (auto saved = settings::save_settings_file(*settings, *folder); !saved) {
        framework::log::warn(kPopupTarget, "[Translate] failed to persist popup position: " + saved.error());
    } else {
        framework::log::info(kPopupTarget, fmt::format("[Translate] saved popup pos for {} \u2192 ({},{})", pending->key, pending->x,
                                       pending->y));
    }
}

void hide_popup_after_blur(std::shared_ptr<framework::App> app) {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    if (popup_state(*app).pinned) {
        framework::log::info(kPopupTarget, "[Translate/blur] skipped: pinned");
        return;
    }
    if (auto window = app->windows().get(kPopupLabel); window && window->is_focused().value_or(false)) {
        framework::log::info(kPopupTarget, "[Translate/blur] skipped: regained focus");
        return;
    }
    framework::log::info(kPopupTarget, "[Translate/blur] hiding popup after blur");
    hide_popup(*app);
}

void on_popup_window_event(const std::weak_ptr<framework::App>& weak, const framework::WindowEvent& event) {
    auto app = weak.lock();
    if (!app) return;
    if (event.kind == framework::WindowEventKind::Moved) {
        auto window = app->windows().get(kPopupLabel);
        auto at = window ? window->outer_position() : std::nullopt;
        if (!at) return;
        auto monitor = monitor_at(*app, at->x, at->y);
        if (!monitor) monitor = target_monitor(*app);
        if (!monitor) return;
        {
            auto& s = popup_state(*app);
            std::lock_guard g(s.pending_mutex);
            const auto move = classify_popup_move(s.placing, at->x, at->y, static_cast<std::int64_t>(ms_since_start()));
            if (move != PopupMove::UserMove) {
                if (move == PopupMove::OwnPlacementArrived) s.placing.reset();
                return;
            }
            s.placing.reset();
        }
        record_pending_popup_position(app, monitor_key(*monitor), at->x, at->y);
    } else if (event.kind == framework::WindowEventKind::FocusLost) {
        framework::spawn_named_thread("tx-blur", [app] { hide_popup_after_blur(app); });
    }
}

// Builds the window when it does not exist; true when it was built now. Main thread.
base::Result<bool> ensure_window(const std::shared_ptr<framework::App>& app) {
    if (app->windows().get(kPopupLabel)) return false;
    auto& s = popup_state(*app);
    s.ready = false;
    {
        std::lock_guard g(s.size_mutex);
        s.size = {0, 0};
    }
    config::StaticWindowSpec spec;
    spec.label = kPopupLabel;
    spec.url = "/translate-popup.html";
    spec.title = "Translate";
    spec.width = 480;
    spec.height = 620;
    spec.resizable = false;
    spec.visible = false;
    spec.transparent = true;
    spec.decorations = false;
    spec.shadow = false;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.background_rgb = framework::page_background_rgb(*app);
    std::shared_ptr<framework::Window> window;
    try {
        window = app->platform().webview->build_window(spec);
    } catch (const std::exception& e) {
        framework::log::error(kPopupTarget, fmt::format("[Translate] failed to build popup window: {}", e.what()));
        return base::failure(e.what());
    }
    std::weak_ptr<framework::App> weak = app;
    window->on_window_event([weak](const framework::WindowEvent& e) { on_popup_window_event(weak, e); });
    framework::log::info(kPopupTarget, "[Translate] popup window created");
    return true;
}

// A move the program makes is not the user's: the window's reports until it arrives are ignored.
// A window already there reports nothing, so nothing is awaited.
void note_own_placement(const framework::Window& window, PopupState& s, std::int32_t x, std::int32_t y) {
    const auto at = window.outer_position();
    std::lock_guard g(s.pending_mutex);
    if (at && at->x == x && at->y == y) {
        s.placing.reset();
        return;
    }
    s.placing = OwnPopupPlacement{x, y, static_cast<std::int64_t>(ms_since_start())};
}

void layout_and_show_popup(const std::shared_ptr<framework::App>& app, const std::optional<std::string>& text, bool notice) {
    auto window = app->windows().get(kPopupLabel);
    auto& s = popup_state(*app);
    if (window) {
        if (auto monitor = target_monitor(*app)) {
            const auto key = monitor_key(*monitor);
            std::optional<std::pair<std::int32_t, std::int32_t>> wanted;
            {
                std::lock_guard g(s.pending_mutex);
                if (s.pending && s.pending->key == key) wanted = {{s.pending->x, s.pending->y}};
            }
            if (!wanted) {
                if (auto settings = app->state().try_get<settings::SettingsState>()) {
                    const auto positions = settings->lock()->translate_popup_positions;
                    if (auto it = positions.find(key); it != positions.end()) wanted = it->second;
                }
            }
            const auto place = place_popup(*monitor, wanted);
            {
                std::lock_guard g(s.size_mutex);
                s.size = {std::lround(place.logical_width), 320};
            }
            (void)window->set_inner_size({static_cast<std::uint32_t>(place.width), static_cast<std::uint32_t>(place.height)});
            framework::log::info(kPopupTarget, fmt::format("[Translate] layout screen={} target=({},{}) size=({}x{}) \u2192 ({},{})", key,
                                           wanted ? wanted->first : place.x, wanted ? wanted->second : place.y,
                                           place.width, place.height, place.x, place.y));
            note_own_placement(*window, s, place.x, place.y);
            (void)window->set_outer_position({place.x, place.y});
        } else {
            framework::log::warn(kPopupTarget, "[Translate] no monitor found, falling back to (400,300)");
            (void)window->set_outer_position({400, 300});
        }
        (void)window->present();
    }
    if (text) {
        nlohmann::ordered_json payload;
        payload["text"] = *text;
        if (notice) payload["notice"] = true;
        app->events().emit_to(kPopupLabel, "translate:request", payload);
    }
}

}  // namespace

PopupMove classify_popup_move(const std::optional<OwnPopupPlacement>& placing, std::int32_t x, std::int32_t y,
                              std::int64_t now_ms) {
    if (!placing) return PopupMove::UserMove;
    if (placing->x == x && placing->y == y) return PopupMove::OwnPlacementArrived;
    if (now_ms - placing->since_ms < kOwnPlacementSettleMs) return PopupMove::OwnPlacementOnItsWay;
    return PopupMove::UserMove;
}

std::string monitor_key(const platform::MonitorInfo& m) {
    return fmt::format("{}x{}@{},{}", m.rect.width, m.rect.height, m.rect.x, m.rect.y);
}

PopupPlacement place_popup(const platform::MonitorInfo& m, std::optional<std::pair<std::int32_t, std::int32_t>> wanted) {
    const double scale = scale_of(m);
    PopupPlacement p;
    p.logical_width = std::clamp(m.rect.width / scale * 0.35, 440.0, 560.0);
    p.width = saturate(std::round(scale * p.logical_width));
    p.height = saturate(std::round(scale * 320));
    const std::int32_t offset = saturate(std::round(scale * 96));
    const auto [x, y] = wanted.value_or(std::make_pair(m.rect.x + offset, m.rect.y + offset));
    p.x = std::max(m.rect.x, std::min(x, std::max(m.rect.x, m.rect.x + m.rect.width - p.width)));
    p.y = std::max(m.rect.y, std::min(y, std::max(m.rect.y, m.rect.y + m.rect.height - p.height)));
    return p;
}

std::pair<double, double> clamp_popup_size(double width, double height, const std::optional<platform::MonitorInfo>& m) {
    double max_w = 560, max_h = 900;
    if (m) {
        const double s = std::max(scale_of(*m), 1.0);
        max_w = std::clamp(m->rect.width / s * 0.45, 440.0, 560.0);
        max_h = std::min(std::max(m->rect.height / s * 0.85, 420.0), 900.0);
    }
    return {std::min(std::max(width, 360.0), max_w), std::min(std::max(height, 200.0), max_h)};
}

std::uint64_t ms_since_start() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

void note_popup_hidden(framework::App& app) {
    popup_state(app).last_hide_ms = static_cast<std::int64_t>(ms_since_start());
}

base::Result<void> show_with_text(const std::shared_ptr<framework::App>& app, std::optional<std::string> text,
                                  bool notice) {
    auto& s = popup_state(*app);
    const auto last_hide = s.last_hide_ms.load();
    if (last_hide >= 0) {
        const auto now = static_cast<std::int64_t>(ms_since_start());
        const auto elapsed = std::max<std::int64_t>(0, now - last_hide);
        if (elapsed < 80) {
            framework::log::info(kPopupTarget, fmt::format("[Translate] awaiting {}ms hide-settle before show", 80 - elapsed));
            std::this_thread::sleep_for(std::chrono::milliseconds(80 - elapsed));
        }
    }
    auto promise = std::make_shared<std::promise<base::Result<bool>>>();
    auto answer = promise->get_future();
    app->run_on_main([app, promise] { promise->set_value(ensure_window(app)); });
    const auto created = answer.get();
    if (!created) return base::failure(created.error());
    if (*created && !s.ready) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!s.ready) {
            if (std::chrono::steady_clock::now() >= deadline) {
                framework::log::warn(kPopupTarget, "[Translate] popup-ready timeout after 3s \u2014 emitting anyway");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    app->run_on_main([app, text = std::move(text), notice] { layout_and_show_popup(app, text, notice); });
    return {};
}

void hide_popup(framework::App& app) {
    note_popup_hidden(app);
    app.run_on_main([&app] {
        if (auto window = app.windows().get(kPopupLabel)) (void)window->hide();
    });
}

void popup_resize(framework::App& app, double width, double height) {
    if (!std::isfinite(width) || !std::isfinite(height)) return;
    auto window = app.windows().get(kPopupLabel);
    if (!window) return;
    std::optional<platform::MonitorInfo> monitor;
    if (auto at = window->outer_position()) monitor = monitor_at(app, at->x, at->y);
    const auto [w, h] = clamp_popup_size(width, height, monitor);
    const std::pair<long, long> rounded{std::lround(w), std::lround(h)};
    {
        auto& s = popup_state(app);
        std::lock_guard g(s.size_mutex);
        if (s.size == rounded) return;
        s.size = rounded;
    }
    const double scale = window->scale_factor().value_or(1.0);
    (void)window->set_inner_size({static_cast<std::uint32_t>(std::lround(w * scale)),
                                  static_cast<std::uint32_t>(std::lround(h * scale))});
}

}  // namespace nimbrel::translate
