#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/screens.hpp"

namespace nimbrel::capture {

// A program and its arguments, started one by one (never through a shell).
struct ProcessCommand {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const ProcessCommand&) const = default;
};

// The region ffmpeg grabs: desktop coordinates (monitor origin added), physical pixels.
struct GrabRegion {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const GrabRegion&) const = default;
};

// The region as ffmpeg takes it: moved inside the screen (x11grab refuses a rectangle that
// leaves it) and its size rounded down to even numbers (H.264 in yuv420p needs them).
GrabRegion fit_grab_region(GrabRegion region, const std::optional<platform::ScreenRect>& screen);

// The recording's command line: x11grab of the region at 30 frames a second from `display`, the
// PulseAudio source `microphone` when given, H.264 (ultrafast, CRF 23, yuv420p) with AAC sound
// into an MP4 whose index is moved to the front.
ProcessCommand build_ffmpeg_args(const std::string& ffmpeg, const std::string& display, const GrabRegion& region,
                                 const std::optional<std::string>& microphone, const std::string& output_path);

}  // namespace nimbrel::capture
