#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/capture_buffer_count.hpp"
#include "base/result.hpp"

namespace nimbrel::platform {

// A rectangle in physical pixels of the virtual screen.
struct ScreenRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// One monitor: its rectangle, its work area (without panels and docks) and its scale factor
// (no value when it cannot be read).
struct MonitorInfo {
    ScreenRect rect;
    ScreenRect work;
    std::optional<double> scale;
    bool primary = false;
};

// Pixels of a screen grab: 8-bit RGBA rows, top row first; the alpha byte is whatever the system
// delivered (X servers leave it undefined).
struct ScreenPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    base::CaptureBufferMark mark{};
};

// The monitors, the mouse cursor and the screen's pixels.
class Screens {
public:
    virtual ~Screens() = default;
    virtual std::optional<ScreenPoint> cursor_position() = 0;
    // Every monitor; empty when they cannot be read.
    virtual std::vector<MonitorInfo> monitors() = 0;
    // The rectangle that holds every monitor.
    virtual std::optional<ScreenRect> virtual_screen() = 0;
    // Copies the pixels of the rectangle; the error text on failure.
    virtual base::Result<ScreenPixels> grab(const ScreenRect& rect) = 0;
    // The same, calling `taken` as soon as the screen has been read (the pixels may still be on
    // their way), so that the caller may cover the screen while the grab finishes. `taken` runs
    // once: with true once the screen was read, with false when it could not be.
    virtual base::Result<ScreenPixels> grab_then(const ScreenRect& rect, const std::function<void(bool read)>& taken) {
        auto pixels = grab(rect);
        if (taken) taken(pixels.has_value());
        return pixels;
    }
    // Lets go of what is kept between grabs (a shared-memory picture of the last grab's size),
    // once a capture that grabs again and again has ended. The next grab sets it up anew.
    virtual void release_grab_memory() {}
};

}  // namespace nimbrel::platform
