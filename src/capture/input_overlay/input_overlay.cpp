#include "capture/input_overlay/input_overlay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "capture/overlay_windows.hpp"
#include "capture/recording/recording_log.hpp"
#include "framework/app.hpp"
#include "framework/command_context.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {
namespace {

// Shorter than the capture windows' wait: the overlay is rebuilt while a recording runs.
constexpr auto kOverlayRebuildWait = std::chrono::milliseconds(50);

std::int32_t saturate(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

std::shared_ptr<InputEventQueue> queue_of(framework::App& app) { return app.state().try_get<InputEventQueue>(); }

constexpr std::size_t kMaxShapeRects = 256;

}  // namespace

std::variant<std::vector<framework::PhysicalRect>, std::string> keystroke_overlay_shape(const nlohmann::json& rects,
                                                                                        double scale,
                                                                                        framework::PhysicalSize size) {
    if (!rects.is_array()) return std::string("rects: expected an array of [x, y, w, h]");
    if (rects.size() > kMaxShapeRects) return fmt::format("rects: {} rectangles, at most {}", rects.size(), kMaxShapeRects);
    const double s = scale > 0 && std::isfinite(scale) ? scale : 1.0;
    const double right = size.width;
    const double bottom = size.height;
    std::vector<framework::PhysicalRect> out;
    for (const auto& r : rects) {
        if (!r.is_array() || r.size() != 4) return std::string("rects: expected an array of [x, y, w, h]");
        double v[4];
        for (std::size_t i = 0; i < 4; ++i) {
            if (!r[i].is_number() || !std::isfinite(r[i].get<double>())) {
                return std::string("rects: every value must be a finite number");
            }
            v[i] = r[i].get<double>() * s;
        }
        // Outward to whole pixels, then inside the window.
        double x0 = std::clamp(std::floor(v[0]), 0.0, right);
        double y0 = std::clamp(std::floor(v[1]), 0.0, bottom);
        double x1 = std::clamp(std::ceil(v[0] + std::max(v[2], 0.0)), 0.0, right);
        double y1 = std::clamp(std::ceil(v[1] + std::max(v[3], 0.0)), 0.0, bottom);
        if (x1 <= x0 || y1 <= y0) continue;
        out.push_back({static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1 - x0),
                       static_cast<std::int32_t>(y1 - y0)});
    }
    return out;
}

std::optional<framework::PhysicalPosition> keystroke_overlay_position(const std::optional<RecordingRegion>& region,
                                                                      const std::optional<framework::CursorScreen>& screen) {
    if (!region) return std::nullopt;
    double x = static_cast<double>(region->x) + static_cast<double>(region->width) - kKeystrokeOverlayWidth;
    double y = static_cast<double>(region->y);
    if (screen) {
        x += screen->physical_x;
        y += screen->physical_y;
    }
    return framework::PhysicalPosition{saturate(x), saturate(y)};
}

void hide_keystroke_overlay(framework::App& app) {
    if (auto q = queue_of(app); q && q->monitor) q->monitor->stop();
    if (auto w = app.windows().get(kKeystrokeOverlayLabel)) (void)w->close();
}

void stop_keystroke_overlay(framework::App& app) {
    hide_keystroke_overlay(app);
    if (auto q = queue_of(app)) q->events.lock_even_if_poisoned()->clear();
}

base::Result<void> show_keystroke_overlay(framework::App& app) {
    std::optional<RecordingRegion> region;
    std::optional<framework::CursorScreen> screen;
    if (auto state = app.state().try_get<RecordingState>()) {
        try {
            auto f = state->fields.lock();
            region = f->active_region;
            screen = f->selection_screen;
        } catch (const framework::PoisonedLock&) {
        }
    }
    close_before_rebuild(app, kKeystrokeOverlayLabel, kOverlayRebuildWait);
    auto spec = overlay_window_spec({}, kKeystrokeOverlayLabel, "/keystroke-overlay.html");
    spec.width = kKeystrokeOverlayWidth;
    spec.height = kKeystrokeOverlayHeight;
    spec.visible = true;
    spec.transparent = true;
    spec.always_on_top = true;
    // Never takes the focus from what is being recorded.
    spec.focus = false;
    auto built = build_capture_window(app, spec);
    if (!built) return base::failure(built.error());
    auto w = std::move(*built);
    if (auto pos = keystroke_overlay_position(region, screen)) {
        (void)w->set_outer_position(*pos);
    }
    // Nothing shows until the page says where its pills are.
    (void)w->set_visible_region(std::vector<framework::PhysicalRect>{});
    (void)w->set_click_through(true);
    auto queue = queue_of(app);
    if (queue && queue->monitor) {
        auto started = queue->monitor->start([weak = std::weak_ptr<InputEventQueue>(queue)](const platform::InputPill& pill) {
            auto q = weak.lock();
            if (!q) return;
            try {
                q->events.lock()->emplace_back(pill.kind, pill.text);
            } catch (const framework::PoisonedLock&) {
            }
        });
        if (!started) {
            framework::log::warn(kRecordingLog, fmt::format("[InputOverlay] Input monitoring unavailable: {}", started.error()));
        }
    } else {
        framework::log::warn(kRecordingLog, "[InputOverlay] Input monitoring unavailable: no input source");
    }
    return {};
}

nlohmann::json take_input_events(InputEventQueue& queue) {
    std::vector<std::pair<std::string, std::string>> taken;
    try {
        taken.swap(*queue.events.lock());
    } catch (const framework::PoisonedLock&) {
        return nlohmann::json::array();
    }
    nlohmann::json out = nlohmann::json::array();
    for (auto& [kind, text] : taken) out.push_back(nlohmann::json::array({kind, text}));
    return out;
}

nlohmann::json cmd_toggle_input_overlay(framework::CommandContext& ctx) {
    bool enabled = ctx.arg<bool>("enabled");
    if (!enabled) {
        hide_keystroke_overlay(ctx.app());
        return nullptr;
    }
    if (auto shown = show_keystroke_overlay(ctx.app()); !shown) throw framework::CommandError(shown.error());
    return nullptr;
}

nlohmann::json cmd_get_pending_input_events(framework::CommandContext& ctx) {
    auto queue = queue_of(ctx.app());
    if (!queue) return nlohmann::json::array();
    return take_input_events(*queue);
}

nlohmann::json cmd_set_input_overlay_shape(framework::CommandContext& ctx) {
    auto rects = ctx.arg<nlohmann::json>("rects");
    auto w = ctx.app().windows().get(kKeystrokeOverlayLabel);
    if (!w) throw framework::CommandError("the keystroke overlay is not shown");
    const double scale = w->scale_factor().value_or(1.0);
    auto size = w->inner_size().value_or(framework::PhysicalSize{});
    if (size.width == 0 || size.height == 0) {
        // Not laid out yet: the size it is built at.
        size = {static_cast<std::uint32_t>(std::lround(kKeystrokeOverlayWidth * scale)),
                static_cast<std::uint32_t>(std::lround(kKeystrokeOverlayHeight * scale))};
    }
    auto shape = keystroke_overlay_shape(rects, scale, size);
    if (auto* error = std::get_if<std::string>(&shape)) throw framework::CommandError(*error);
    (void)w->set_visible_region(std::get<std::vector<framework::PhysicalRect>>(std::move(shape)));
    return nullptr;
}

void setup_input_overlay(framework::App& app) {
    auto queue = std::make_shared<InputEventQueue>();
    queue->monitor = app.platform().input_monitor;
    app.state().manage(queue);
    if (auto state = app.state().try_get<RecordingState>()) {
        state->hooks.stop_keystroke_overlay = [](framework::App& a) { stop_keystroke_overlay(a); };
    }
}

}  // namespace nimbrel::capture
