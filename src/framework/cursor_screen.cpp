#include "framework/cursor_screen.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "framework/app.hpp"
#include "framework/log.hpp"

namespace nimbrel::framework {
namespace {

constexpr const char* kCursorScreenTarget = "nimbrel_lib::screenshot";

CursorScreen from_rects(const platform::ScreenRect& m, const platform::ScreenRect& w, double scale) {
    CursorScreen s;
    s.scale = scale;
    s.physical_x = m.x;
    s.physical_y = m.y;
    s.physical_width = m.width;
    s.physical_height = m.height;
    s.work_x = w.x;
    s.work_y = w.y;
    s.work_width = w.width;
    s.work_height = w.height;
    s.x = static_cast<double>(m.x) / scale;
    s.y = static_cast<double>(m.y) / scale;
    s.width = static_cast<double>(m.width) / scale;
    s.height = static_cast<double>(m.height) / scale;
    return s;
}

bool contains(const platform::ScreenRect& r, platform::ScreenPoint p) {
    return p.x >= r.x && p.y >= r.y && static_cast<std::int64_t>(p.x) < static_cast<std::int64_t>(r.x) + r.width &&
           static_cast<std::int64_t>(p.y) < static_cast<std::int64_t>(r.y) + r.height;
}

// Squared distance from the point to the rectangle (0 inside).
std::int64_t distance2(const platform::ScreenRect& r, platform::ScreenPoint p) {
    auto axis = [](std::int64_t v, std::int64_t lo, std::int64_t len) -> std::int64_t {
        std::int64_t hi = lo + (len > 0 ? len - 1 : 0);
        if (v < lo) return lo - v;
        if (v > hi) return v - hi;
        return 0;
    };
    std::int64_t dx = axis(p.x, r.x, r.width), dy = axis(p.y, r.y, r.height);
    return dx * dx + dy * dy;
}

const platform::MonitorInfo* primary_of(const std::vector<platform::MonitorInfo>& monitors) {
    for (const auto& m : monitors) {
        if (m.primary) return &m;
    }
    return nullptr;
}

std::optional<platform::ScreenRect> intersect(const platform::ScreenRect& a, const platform::ScreenRect& b) {
    std::int64_t x1 = std::max<std::int64_t>(a.x, b.x), y1 = std::max<std::int64_t>(a.y, b.y);
    std::int64_t x2 = std::min<std::int64_t>(static_cast<std::int64_t>(a.x) + a.width, static_cast<std::int64_t>(b.x) + b.width);
    std::int64_t y2 = std::min<std::int64_t>(static_cast<std::int64_t>(a.y) + a.height, static_cast<std::int64_t>(b.y) + b.height);
    if (x2 <= x1 || y2 <= y1) return std::nullopt;
    return platform::ScreenRect{static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1),
                                static_cast<std::int32_t>(x2 - x1), static_cast<std::int32_t>(y2 - y1)};
}

}  // namespace

CursorScreen primary_screen_fallback(platform::Screens& screens) {
    auto monitors = screens.monitors();
    if (const auto* primary = primary_of(monitors)) {
        double scale = primary->scale.value_or(1.0);
        platform::ScreenRect whole{0, 0, primary->rect.width, primary->rect.height};
        auto s = from_rects(whole, whole, scale);
        return s;
    }
    platform::ScreenRect whole{0, 0, 1920, 1080};
    return from_rects(whole, whole, 1.0);
}

CursorScreen get_cursor_screen(platform::Screens& screens) {
    auto cursor = screens.cursor_position();
    if (!cursor) return primary_screen_fallback(screens);
    auto monitors = screens.monitors();
    const platform::MonitorInfo* best = nullptr;
    for (const auto& m : monitors) {
        if (contains(m.rect, *cursor)) {
            best = &m;
            break;
        }
    }
    if (best == nullptr) {
        std::int64_t best_d = std::numeric_limits<std::int64_t>::max();
        for (const auto& m : monitors) {
            auto d = distance2(m.rect, *cursor);
            if (d < best_d) best_d = d, best = &m;
        }
    }
    if (best == nullptr) return primary_screen_fallback(screens);
    double scale = 1.0;
    if (best->scale) {
        scale = *best->scale;
    } else if (const auto* primary = primary_of(monitors); primary != nullptr && primary->scale) {
        scale = *primary->scale;
    }
    return from_rects(best->rect, best->work, scale);
}

CursorScreen get_cursor_screen(framework::App& app) {
    auto screens = app.platform().screens;
    if (!screens) {
        platform::ScreenRect whole{0, 0, 1920, 1080};
        return from_rects(whole, whole, 1.0);
    }
    return get_cursor_screen(*screens);
}

platform::ScreenRect monitor_work_area(const platform::ScreenRect& monitor,
                                       const std::vector<platform::ScreenRect>& monitor_work_areas,
                                       const std::optional<platform::ScreenRect>& desktop_work_area) {
    for (const auto& w : monitor_work_areas) {
        if (auto r = intersect(monitor, w)) return *r;
    }
    if (!monitor_work_areas.empty()) return monitor;
    if (desktop_work_area) {
        if (auto r = intersect(monitor, *desktop_work_area)) return *r;
    }
    return monitor;
}

std::int32_t round_saturated(double v) {
    if (std::isnan(v)) return 0;
    double r = std::round(v);
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

WindowFit fit_window_rect(const CursorScreen& s, std::optional<framework::PhysicalSize> outer,
                          std::optional<framework::PhysicalSize> inner, double width, double height) {
    std::int64_t chrome_w = -1, chrome_h = -1;
    if (outer && inner) {
        chrome_w = static_cast<std::int64_t>(outer->width) - inner->width;
        chrome_h = static_cast<std::int64_t>(outer->height) - inner->height;
    }
    if (chrome_w < 0 || chrome_h < 0) {
        chrome_w = round_saturated(16 * s.scale);
        chrome_h = round_saturated(40 * s.scale);
    }
    const std::int64_t margin = round_saturated(16 * s.scale);
    const std::int64_t req_w = round_saturated(width * s.scale);
    const std::int64_t req_h = round_saturated(height * s.scale);
    std::int64_t avail_w = s.work_width - chrome_w - 2 * margin;
    std::int64_t avail_h = s.work_height - chrome_h - 2 * margin;
    if (avail_w < 2) avail_w = 1;
    if (avail_h < 2) avail_h = 1;
    const std::int64_t final_w = std::min(avail_w, req_w);
    const std::int64_t final_h = std::min(avail_h, req_h);

    WindowFit fit;
    fit.clamped = avail_w < req_w || avail_h < req_h;
    if (fit.clamped) {
        log::info(kCursorScreenTarget, fmt::format("[Window] clamped: req {}x{} \u2192 {}x{} (work {}x{} chrome {}x{} margin {})",
                                          req_w, req_h, final_w, final_h, s.work_width, s.work_height, chrome_w,
                                          chrome_h, margin));
    }
    fit.position.x = static_cast<std::int32_t>(s.work_x + (s.work_width - chrome_w - final_w) / 2);
    fit.position.y = static_cast<std::int32_t>(s.work_y + (s.work_height - chrome_h - final_h) / 2);
    fit.inner_size.width = static_cast<std::uint32_t>(std::max<std::int64_t>(final_w, 1));
    fit.inner_size.height = static_cast<std::uint32_t>(std::max<std::int64_t>(final_h, 1));
    return fit;
}

void fit_window_on_cursor_screen(platform::Screens& screens, framework::Window& window, double width, double height) {
    auto s = get_cursor_screen(screens);
    // The window interface reports no outer size, so the chrome is always the scaled default.
    auto fit = fit_window_rect(s, std::nullopt, window.inner_size(), width, height);
    (void)window.set_outer_position(fit.position);
    (void)window.set_inner_size(fit.inner_size);
}

}  // namespace nimbrel::framework
