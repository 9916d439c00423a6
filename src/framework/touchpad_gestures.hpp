#pragma once
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/command.hpp"
#include "framework/window.hpp"

// Touchpad pinch and pan for the image windows (the clip preview and the screenshot editor):
// their pages zoom and pan a canvas themselves and switch the engine's own pinch zoom off, so the
// program turns touchpad gestures into "touchpad-gesture" events for the page. A gesture is taken
// only when it starts inside the region the page declared with set_touchpad_zoom_region.
namespace nimbrel::framework {

// CSS pixels relative to the top-left corner of the window's client area. A width or height of
// 0 or less claims nothing.
struct TouchpadZoomRegion {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool operator==(const TouchpadZoomRegion&) const = default;
};

// The App's regions by window label. An entry is never removed: a window opened again under the
// same label finds its old region until its page reports a new one.
void set_touchpad_zoom_region(framework::App& app, const std::string& label, TouchpadZoomRegion region);
std::optional<TouchpadZoomRegion> touchpad_zoom_region(framework::App& app, const std::string& label);
// Whether a contact at (px, py), CSS pixels of the client area, is the page's (edges included).
bool region_claims(const TouchpadZoomRegion& region, double px, double py);

enum class GesturePhase { Idle = 0, Panning = 1, PanInertia = 2, Pinching = 3 };
enum class ViewportStatus { Running = 3, Inertia = 4, Ready = 5 };

struct TouchpadGesture {
    enum class Kind { PinchBegin, Pinch, PinchEnd, Pan };
    Kind kind = Kind::Pan;
    // Pinch: the ratio since the last reported scale.
    float scale = 1.0F;
    // Pan: CSS pixels since the last reported translation.
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    bool operator==(const TouchpadGesture&) const = default;
};

// Turns the frames of one window's gesture (the content's cumulative scale and translation since
// the gesture began) and the gesture's status changes into gesture events. Pure: the platform
// side feeds it and sends what it returns.
class GestureTranslator {
public:
    // One frame: content scale c and translation (dx, dy) in device pixels; dpi_scale turns them
    // into CSS pixels (at least 0.1 is used).
    std::vector<TouchpadGesture> content_updated(float c, float dx, float dy, double dpi_scale);
    // The viewport's status moved from previous to current. reset_view is set when the caller
    // must put the content back to the identity (the gesture moved it).
    std::vector<TouchpadGesture> status_changed(ViewportStatus current, ViewportStatus previous, bool& reset_view);

    GesturePhase phase() const { return phase_; }

private:
    float last_scale_ = 1.0F;
    std::int32_t last_x_ = 0;
    std::int32_t last_y_ = 0;
    GesturePhase phase_ = GesturePhase::Idle;
};

// A float turned into a 32-bit integer by truncation toward zero, saturating; NaN gives 0.
std::int32_t truncate_saturated(float v);

// The payload of "touchpad-gesture"; (cx, cy) is the contact point sent with every pinch.
nlohmann::ordered_json touchpad_gesture_payload(const TouchpadGesture& gesture, double cx, double cy);

// Connects the window's touchpad pinch events to the translator and sends the window's page its
// "touchpad-gesture" events. Logs one line either way.
void install_touchpad_gestures(framework::App& app, framework::Window& window);

// Page command set_touchpad_zoom_region {x, y, w, h}: the calling window's region; null.
nlohmann::json cmd_set_touchpad_zoom_region(framework::CommandContext& ctx);

}  // namespace nimbrel::framework
