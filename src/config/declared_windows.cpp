#include "config/declared_windows.hpp"

#include <vector>

#include "base/identity.hpp"

namespace nimbrel::config {
namespace {

// The shared settings of the declared windows: borderless, transparent, no shadow, never in
// the taskbar, hidden until their owner shows them.
StaticWindowSpec declared(std::string label, std::string url, std::string title, double width, double height,
                          std::optional<double> position, bool resizable, bool always_on_top) {
    StaticWindowSpec s;
    s.label = std::move(label);
    s.url = std::move(url);
    s.title = std::move(title);
    s.width = width;
    s.height = height;
    s.x = position;
    s.y = position;
    s.create = true;
    s.visible = false;
    s.resizable = resizable;
    s.decorations = false;
    s.transparent = true;
    s.always_on_top = always_on_top;
    s.skip_taskbar = true;
    s.shadow = false;
    s.focus = true;
    s.focusable = true;
    s.center = false;
    s.fullscreen = false;
    s.maximized = false;
    return s;
}

const std::vector<StaticWindowSpec>& table() {
    static const std::vector<StaticWindowSpec> windows = {
        declared("main", "index.html", base::kProductName, 800, 260, std::nullopt, true, true),
        declared("screenshot-overlay", "/screenshot-overlay.html", "", 1, 1, 0.0, false, false),
        declared("scroll-capture-overlay", "/scroll-capture-overlay.html", "", 1, 1, 0.0, false, false),
        declared("scroll-capture-controls", "/scroll-capture-controls.html", "", 300, 140, 0.0, false, true),
        declared("recording-overlay", "/recording-overlay.html", "", 1, 1, 0.0, false, false),
        declared("recording-controls", "/recording-controls.html", "", 320, 56, 0.0, false, true),
        declared("translate-hud", "/translate-hud.html", "", 420, 64, 0.0, false, true),
        declared("capture-frame-overlay", "/capture-frame-overlay.html", "", 1, 1, 0.0, false, true),
    };
    return windows;
}

constexpr std::array<RuntimeWindow, 7> kRuntimeWindows = {{
    {"settings", "/settings.html"},
    {"user-guide", "/user-guide.html"},
    {"preview", "/preview.html"},
    {"screenshot-editor", "/screenshot-editor.html"},
    {"video-preview", "/video-preview.html"},
    {"keystroke-overlay", "/keystroke-overlay.html"},
    {"translate-popup", "/translate-popup.html"},
}};

}  // namespace

std::span<const StaticWindowSpec> declared_windows() { return table(); }

std::span<const RuntimeWindow> runtime_windows() { return kRuntimeWindows; }

const StaticWindowSpec* declared_window(std::string_view label) {
    for (const auto& s : table()) {
        if (s.label == label) return &s;
    }
    return nullptr;
}

bool is_window_label(std::string_view label) {
    if (declared_window(label) != nullptr) return true;
    for (const auto& r : kRuntimeWindows) {
        if (r.label == label) return true;
    }
    return false;
}

std::string settings_page_url(std::int64_t now_millis, std::string_view tab) {
    std::string url = "/settings.html?t=" + std::to_string(now_millis);
    if (!tab.empty()) url += "&tab=" + std::string(tab);
    return url;
}

}  // namespace nimbrel::config
