#include "capture/recording/ffmpeg_args.hpp"

#include <algorithm>

namespace nimbrel::capture {

GrabRegion fit_grab_region(GrabRegion r, const std::optional<platform::ScreenRect>& screen) {
    if (screen && screen->width > 0 && screen->height > 0) {
        const auto sw = static_cast<std::uint32_t>(screen->width);
        const auto sh = static_cast<std::uint32_t>(screen->height);
        r.width = std::min(r.width, sw);
        r.height = std::min(r.height, sh);
        const std::int64_t max_x = static_cast<std::int64_t>(screen->x) + sw - r.width;
        const std::int64_t max_y = static_cast<std::int64_t>(screen->y) + sh - r.height;
        r.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(r.x, screen->x, max_x));
        r.y = static_cast<std::int32_t>(std::clamp<std::int64_t>(r.y, screen->y, max_y));
    }
    r.width &= ~1U;
    r.height &= ~1U;
    return r;
}

ProcessCommand build_ffmpeg_args(const std::string& ffmpeg, const std::string& display, const GrabRegion& region,
                                 const std::optional<std::string>& microphone, const std::string& output_path) {
    const auto w = region.width & ~1U;
    const auto h = region.height & ~1U;
    ProcessCommand c{ffmpeg, {}};
    auto& a = c.args;
    // Only errors on standard error, no banner or progress lines: its last line is what a
    // failed recording reports.
    a = {"-hide_banner", "-nostats", "-loglevel", "error",
         "-f",          "x11grab",
         "-framerate",  "30",
         "-video_size", std::to_string(w) + "x" + std::to_string(h),
         "-i",          display + "+" + std::to_string(region.x) + "," + std::to_string(region.y)};
    if (microphone) {
        a.insert(a.end(), {"-thread_queue_size", "1024", "-f", "pulse", "-i", *microphone});
    }
    a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-pix_fmt", "yuv420p"});
    if (microphone) {
        a.insert(a.end(), {"-c:a", "aac", "-b:a", "128k"});
    }
    a.insert(a.end(), {"-movflags", "+faststart", "-y", output_path});
    return c;
}

}  // namespace nimbrel::capture
