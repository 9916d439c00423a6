#include "framework/touchpad_gestures.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "framework/command_context.hpp"
#include "framework/log.hpp"

namespace nimbrel::framework {
namespace {

constexpr std::string_view kTouchpadGesturesTarget = "nimbrel_lib::touchpad_gestures";
constexpr double kThreshold = 1e-5;

// Managed state, made on first use.
struct TouchpadZoomRegions {
    std::mutex mutex;
    std::map<std::string, TouchpadZoomRegion, std::less<>> by_label;
};

bool nearly_equal(float a, float b) {
    double limit = std::max({std::fabs(static_cast<double>(a)), std::fabs(static_cast<double>(b)), kThreshold}) * kThreshold;
    return std::fabs(static_cast<double>(a) - static_cast<double>(b)) < limit;
}

bool differs_from_one(float c) {
    return std::fabs(static_cast<double>(c) - 1.0) >= std::max(std::fabs(static_cast<double>(c)), 1.0) * kThreshold;
}

nlohmann::ordered_json finite_or_null(double v) {
    return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void set_touchpad_zoom_region(framework::App& app, const std::string& label, TouchpadZoomRegion region) {
    auto r = app.state().get_or_make<TouchpadZoomRegions>();
    std::lock_guard g(r->mutex);
    r->by_label[label] = region;
}

std::optional<TouchpadZoomRegion> touchpad_zoom_region(framework::App& app, const std::string& label) {
    auto r = app.state().get_or_make<TouchpadZoomRegions>();
    std::lock_guard g(r->mutex);
    auto it = r->by_label.find(label);
    if (it == r->by_label.end()) return std::nullopt;
    return it->second;
}

bool region_claims(const TouchpadZoomRegion& region, double px, double py) {
    if (region.w <= 0 || region.h <= 0) return false;
    return region.x <= px && px <= region.x + region.w && region.y <= py && py <= region.y + region.h;
}

std::int32_t truncate_saturated(float v) {
    if (std::isnan(v)) return 0;
    double t = std::trunc(static_cast<double>(v));
    if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(t);
}

std::vector<TouchpadGesture> GestureTranslator::content_updated(float c, float dx, float dy, double dpi_scale) {
    std::vector<TouchpadGesture> out;
    auto s = static_cast<float>(std::max(dpi_scale, 0.1));
    std::int32_t tx = truncate_saturated(dx / s);
    std::int32_t ty = truncate_saturated(dy / s);
    if (c == 0.0F) return out;
    if (nearly_equal(c, last_scale_) && tx == last_x_ && ty == last_y_) return out;
    float ratio = c / last_scale_;
    if (differs_from_one(c)) {
        if (phase_ != GesturePhase::Pinching) {
            phase_ = GesturePhase::Pinching;
            out.push_back({TouchpadGesture::Kind::PinchBegin});
        }
        out.push_back({TouchpadGesture::Kind::Pinch, ratio});
    } else if (phase_ == GesturePhase::Pinching) {
        out.push_back({TouchpadGesture::Kind::Pinch, ratio});
    } else {
        if (phase_ == GesturePhase::Idle) phase_ = GesturePhase::Panning;
        out.push_back({TouchpadGesture::Kind::Pan, 1.0F, tx - last_x_, ty - last_y_});
    }
    last_scale_ = c;
    last_x_ = tx;
    last_y_ = ty;
    return out;
}

std::vector<TouchpadGesture> GestureTranslator::status_changed(ViewportStatus current, ViewportStatus previous,
                                                               bool& reset_view) {
    reset_view = false;
    std::vector<TouchpadGesture> out;
    if (current == previous) return out;
    if (current == ViewportStatus::Running && previous == ViewportStatus::Inertia) {
        phase_ = GesturePhase::Idle;
    } else if (current == ViewportStatus::Inertia && previous == ViewportStatus::Running &&
               phase_ == GesturePhase::Panning) {
        phase_ = GesturePhase::PanInertia;
    } else if (current == ViewportStatus::Ready) {
        bool identity = last_scale_ == 1.0F && last_x_ == 0 && last_y_ == 0;
        if (phase_ == GesturePhase::Pinching) out.push_back({TouchpadGesture::Kind::PinchEnd});
        last_scale_ = 1.0F;
        last_x_ = 0;
        last_y_ = 0;
        phase_ = GesturePhase::Idle;
        reset_view = !identity;
    }
    return out;
}

nlohmann::ordered_json touchpad_gesture_payload(const TouchpadGesture& gesture, double cx, double cy) {
    nlohmann::ordered_json j;
    switch (gesture.kind) {
        case TouchpadGesture::Kind::PinchBegin:
            j["kind"] = "pinch-begin";
            break;
        case TouchpadGesture::Kind::Pinch:
            j["kind"] = "pinch";
            j["scale"] = finite_or_null(static_cast<double>(gesture.scale));
            j["cx"] = finite_or_null(cx);
            j["cy"] = finite_or_null(cy);
            break;
        case TouchpadGesture::Kind::PinchEnd:
            j["kind"] = "pinch-end";
            break;
        case TouchpadGesture::Kind::Pan:
            j["kind"] = "pan";
            j["dx"] = gesture.dx;
            j["dy"] = gesture.dy;
            break;
    }
    return j;
}

namespace {

// One window's gesture: fed on the main thread only.
struct PinchSession {
    GestureTranslator translator;
    bool claimed = false;
    bool first_contact_logged = false;
    bool first_frame_logged = false;
    double cx = 0;
    double cy = 0;
    double tx = 0;
    double ty = 0;
};

void send(framework::App& app, const std::string& label, const std::vector<TouchpadGesture>& gestures, double cx,
          double cy) {
    for (const auto& g : gestures) app.events().emit_to(label, "touchpad-gesture", touchpad_gesture_payload(g, cx, cy));
}

}  // namespace

void install_touchpad_gestures(framework::App& app, framework::Window& window) {
    std::string label = window.label();
    auto session = std::make_shared<PinchSession>();
    std::weak_ptr<framework::App> weak = app.shared_from_this();
    auto installed = window.on_touchpad_pinch([weak, label, session](const framework::TouchpadPinch& pinch) {
        auto owner = weak.lock();
        if (!owner) return;
        auto& s = *session;
        using Phase = framework::TouchpadPinch::Phase;
        if (pinch.phase == Phase::Begin) {
            auto region = touchpad_zoom_region(*owner, label);
            bool inside = region && region_claims(*region, pinch.x, pinch.y);
            if (region && !s.first_contact_logged) {
                s.first_contact_logged = true;
                log::info(kTouchpadGesturesTarget, fmt::format("[TouchpadGestures] first touchpad contact on '{}' at ({:.0f},{:.0f}) in_region={}",
                                               label, pinch.x, pinch.y, inside));
            }
            s.claimed = inside;
            s.cx = pinch.x;
            s.cy = pinch.y;
            s.tx = 0;
            s.ty = 0;
            return;
        }
        if (!s.claimed) return;
        if (pinch.phase == Phase::Update) {
            s.tx += pinch.dx;
            s.ty += pinch.dy;
            if (!s.first_frame_logged) {
                s.first_frame_logged = true;
                log::info(kTouchpadGesturesTarget, fmt::format("[TouchpadGestures] first gesture frame on '{}' (scale={:.3f})", label, pinch.scale));
            }
            // The pinch's positions are logical pixels already: no further scale.
            send(*owner, label,
                 s.translator.content_updated(static_cast<float>(pinch.scale), static_cast<float>(s.tx),
                                              static_cast<float>(s.ty), 1.0),
                 s.cx, s.cy);
            return;
        }
        bool reset = false;
        send(*owner, label, s.translator.status_changed(ViewportStatus::Ready, ViewportStatus::Running, reset), s.cx, s.cy);
        s.claimed = false;
    });
    if (!installed) {
        log::warn(kTouchpadGesturesTarget, fmt::format("[TouchpadGestures] install failed for '{}': {}", label, installed.error()));
        return;
    }
    log::info(kTouchpadGesturesTarget, fmt::format("[TouchpadGestures] installed for '{}'", label));
}

nlohmann::json cmd_set_touchpad_zoom_region(framework::CommandContext& ctx) {
    TouchpadZoomRegion region;
    region.x = ctx.arg<double>("x");
    region.y = ctx.arg<double>("y");
    region.w = ctx.arg<double>("w");
    region.h = ctx.arg<double>("h");
    set_touchpad_zoom_region(ctx.app(), ctx.window_label(), region);
    return nullptr;
}

}  // namespace nimbrel::framework
