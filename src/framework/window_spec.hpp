#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel::framework {

// One window's settings as the framework builds it. The defaults are the framework's own; the
// declared windows set what they need and run-time builders start from the defaults too.
struct WindowSpec {
    std::string label;
    // The page: a path of the application scheme ("index.html", "/settings.html?t=1").
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
    // Logical pixels from the primary monitor's top-left corner; absent: the default placement.
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool create = true;
    bool visible = true;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool focus = true;
    bool focusable = true;
    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    // The colour (0xRRGGBB) the window shows until its page paints; absent: the toolkit's.
    std::optional<std::uint32_t> background_rgb;
};

}  // namespace nimbrel::framework
