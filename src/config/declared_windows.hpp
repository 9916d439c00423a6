#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel::config {

// One window's settings as the framework builds it. The defaults are the framework's own; the
// declared windows set what they need and run-time builders start from the defaults too.
struct StaticWindowSpec {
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

// The eight windows that exist, hidden, from the start, in the order they are created.
std::span<const StaticWindowSpec> declared_windows();

// A window built at run time by the part of the program that needs it: label and page only.
struct RuntimeWindow {
    std::string_view label;
    std::string_view page;
};

// The seven run-time windows. The settings page gets "?t=<milliseconds>" at each opening.
std::span<const RuntimeWindow> runtime_windows();

// True for the fifteen labels of the program; no other label is ever created.
bool is_window_label(std::string_view label);

// The declared record of a label, if it is one of the eight.
const StaticWindowSpec* declared_window(std::string_view label);

// The settings window's page with its time query, different at every opening.
std::string settings_page_url(std::int64_t now_millis);

}  // namespace nimbrel::config
