#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "framework/cursor_screen.hpp"
#include "framework/window.hpp"

namespace nimbrel::framework {
class App;
}

namespace nimbrel::capture {

inline constexpr const char* kCaptureFrameLabel = "capture-frame-overlay";
inline constexpr const char* kRecordingFrameColor = "#FF3B30";
inline constexpr const char* kScrollCaptureFrameColor = "#10B981";

// A captured region: physical pixels relative to the monitor's top-left corner.
struct CaptureRegion {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
};

// The payload of "capture-frame-show", keys in the page's order.
nlohmann::ordered_json capture_frame_payload(const std::string& color, const CaptureRegion& region);

// The band the frame page paints around a region at a display scale (a 2 x scale line, 1 x scale
// away from the region): four rectangles, outward-rounded, none touching the region itself.
std::vector<framework::PhysicalRect> capture_frame_band(const CaptureRegion& region, double scale);

// The frame's colour as 0xRRGGBB: "#RRGGBB" as the callers give it; anything else is the page's
// default, the recording red.
std::uint32_t capture_frame_rgb(const std::string& color);

// Places the frame window over the monitor (built when it no longer exists), limits it to the
// band and makes it click-through (so that, composited or not, it covers nothing else), gives it
// the frame's colour as its background (without a compositor the band shows it from the moment
// the window is mapped, before its page has drawn), shows it without the focus, waits 40 ms and
// sends "capture-frame-show". Blocking.
void show_capture_frame(framework::App& app, const framework::CursorScreen& screen, const std::string& color,
                        const CaptureRegion& region);
// Hides the frame window (cut to nothing) when it exists and sends "capture-frame-hide".
void hide_capture_frame(framework::App& app);

// The preparations of a declared window, applied once it exists (looked for every 50 ms for at
// most 50 tries; "[<prefix>:<label>] window not found" at error level when it never comes).
// Click-through passes the pointer to the windows below.
void enable_click_through(framework::App& app, const std::string& label);

// The capture windows' start-up preparations.
void prepare_capture_windows(framework::App& app);

}  // namespace nimbrel::capture
