#include "capture/capture_frame.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>

#include "config/declared_windows.hpp"
#include "framework/app.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {
namespace {

constexpr const char* kCaptureFrameTarget = "nimbrel_lib::screenshot";
constexpr int kPrepareTries = 50;
constexpr std::chrono::milliseconds kPrepareWait{50};
constexpr std::chrono::milliseconds kFrameShowDelay{40};

void when_window_exists(framework::App& app, const std::string& label, const std::string& prefix,
                        std::function<void(framework::Window&)> action) {
    app.spawn([weak = app.weak_from_this(), label, prefix, action = std::move(action)] {
        for (int tries = 0; tries < kPrepareTries; ++tries) {
            auto a = weak.lock();
            if (!a) return;
            if (a->windows().get(label)) break;
            a->platform().clock->sleep_for(kPrepareWait);
        }
        auto a = weak.lock();
        if (!a) return;
        if (auto window = a->windows().get(label)) {
            action(*window);
        } else {
            framework::log::error(kCaptureFrameTarget, fmt::format("[{}:{}] window not found", prefix, label));
        }
    });
}

std::shared_ptr<framework::Window> frame_window(framework::App& app) {
    if (auto w = app.windows().get(kCaptureFrameLabel)) return w;
    config::StaticWindowSpec spec;
    if (const auto* declared = config::declared_window(kCaptureFrameLabel)) spec = *declared;
    spec.label = kCaptureFrameLabel;
    spec.url = "/capture-frame-overlay.html";
    spec.visible = false;
    spec.always_on_top = true;
    spec.focus = false;
    try {
        auto w = app.platform().webview->build_window(spec);
        if (!w) framework::log::error(kCaptureFrameTarget, "[CaptureFrame] build failed: the window could not be built");
        return w;
    } catch (const std::exception& e) {
        framework::log::error(kCaptureFrameTarget, fmt::format("[CaptureFrame] build failed: {}", e.what()));
        return nullptr;
    }
}

}  // namespace

nlohmann::ordered_json capture_frame_payload(const std::string& color, const CaptureRegion& region) {
    nlohmann::ordered_json p;
    p["color"] = color;
    p["x"] = region.x;
    p["y"] = region.y;
    p["w"] = region.w;
    p["h"] = region.h;
    return p;
}

std::vector<framework::PhysicalRect> capture_frame_band(const CaptureRegion& region, double scale) {
    const double dpr = scale > 0 ? scale : 1.0;
    const double gap = 1.0 * dpr;
    const double line = 2.0 * dpr;
    // Inner edge of the band (gap outside the region) and outer edge (gap + line outside).
    const auto in_l = static_cast<std::int64_t>(std::floor(region.x - gap));
    const auto in_t = static_cast<std::int64_t>(std::floor(region.y - gap));
    const auto in_r = static_cast<std::int64_t>(std::ceil(region.x + region.w + gap));
    const auto in_b = static_cast<std::int64_t>(std::ceil(region.y + region.h + gap));
    const auto out_l = static_cast<std::int64_t>(std::floor(region.x - gap - line));
    const auto out_t = static_cast<std::int64_t>(std::floor(region.y - gap - line));
    const auto out_r = static_cast<std::int64_t>(std::ceil(region.x + region.w + gap + line));
    const auto out_b = static_cast<std::int64_t>(std::ceil(region.y + region.h + gap + line));
    auto rect = [](std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b) {
        return framework::PhysicalRect{static_cast<std::int32_t>(l), static_cast<std::int32_t>(t),
                                       static_cast<std::int32_t>(r - l), static_cast<std::int32_t>(b - t)};
    };
    return {
        rect(out_l, out_t, out_r, in_t),  // top
        rect(out_l, in_b, out_r, out_b),  // bottom
        rect(out_l, in_t, in_l, in_b),    // left
        rect(in_r, in_t, out_r, in_b),    // right
    };
}

std::uint32_t capture_frame_rgb(const std::string& color) {
    constexpr std::uint32_t kDefault = 0xFF3B30;
    if (color.size() != 7 || color[0] != '#') return kDefault;
    std::uint32_t rgb = 0;
    for (std::size_t i = 1; i < 7; ++i) {
        char c = color[i];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return kDefault;
        }
        rgb = rgb * 16 + digit;
    }
    return rgb;
}

void show_capture_frame(framework::App& app, const framework::CursorScreen& screen, const std::string& color,
                        const CaptureRegion& region) {
    auto window = frame_window(app);
    if (!window) return;
    window->set_outer_position({screen.physical_x, screen.physical_y});
    window->set_inner_size({static_cast<std::uint32_t>(std::max(screen.physical_width, 1)),
                            static_cast<std::uint32_t>(std::max(screen.physical_height, 1))});
    // Without a compositor a transparent window is an opaque rectangle: the window is cut to the
    // band, so that it hides nothing else whether composited or not.
    window->set_visible_region(capture_frame_band(region, screen.scale));
    // Without a compositor the window's own background shows where its page has not drawn yet:
    // in the frame's colour, the band is right from its first frame.
    window->set_background_rgb(capture_frame_rgb(color));
    window->set_click_through(true);
    window->show();
    app.platform().clock->sleep_for(kFrameShowDelay);
    app.events().emit_to(kCaptureFrameLabel, "capture-frame-show", capture_frame_payload(color, region));
}

void hide_capture_frame(framework::App& app) {
    if (auto window = app.windows().get(kCaptureFrameLabel)) {
        // Shown again for another region, the window could come up for a moment with this band's
        // shape (the toolkit applies a hidden window's new shape late): it leaves with none.
        window->set_visible_region(std::vector<framework::PhysicalRect>{});
        window->hide();
    }
    app.events().emit_to(kCaptureFrameLabel, "capture-frame-hide");
}

void enable_click_through(framework::App& app, const std::string& label) {
    when_window_exists(app, label, "ClickThrough", [label](framework::Window& w) {
        if (w.set_click_through(true)) {
            framework::log::info(kCaptureFrameTarget, fmt::format("[ClickThrough:{}] enabled", label));
        } else {
            framework::log::error(kCaptureFrameTarget, fmt::format("[ClickThrough:{}] set_ignore_cursor_events failed: the window is gone", label));
        }
    });
}

void prepare_capture_windows(framework::App& app) {
    // X11 has no window transitions to switch off and no way to keep a window out of a screen
    // grab: grabs are taken before any overlay shows, and the frame's band lies outside the
    // captured region.
    enable_click_through(app, kCaptureFrameLabel);
    enable_click_through(app, "translate-hud");
}

}  // namespace nimbrel::capture
