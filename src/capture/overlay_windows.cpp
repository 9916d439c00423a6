#include "capture/overlay_windows.hpp"

#include <algorithm>
#include <stdexcept>

#include "framework/app.hpp"
#include "platform/global_shortcuts.hpp"

namespace nimbrel::capture {
config::StaticWindowSpec overlay_window_spec(config::StaticWindowSpec base, std::string_view label,
                                             std::string_view url) {
    base.label = std::string(label);
    base.url = std::string(url);
    base.title = "";
    base.resizable = false;
    base.visible = false;
    base.decorations = false;
    base.skip_taskbar = true;
    base.shadow = false;
    return base;
}

config::StaticWindowSpec declared_overlay_window_spec(std::string_view label, std::string_view url) {
    config::StaticWindowSpec base;
    if (const auto* declared = config::declared_window(label)) base = *declared;
    return overlay_window_spec(std::move(base), label, url);
}

base::Result<std::shared_ptr<framework::Window>> build_capture_window(framework::App& app,
                                                                      const config::StaticWindowSpec& spec) {
    try {
        auto w = app.platform().webview->build_window(spec);
        if (!w) return base::failure("the window could not be built");
        return w;
    } catch (const std::exception& e) {
        return base::failure(e.what());
    }
}

void close_before_rebuild(framework::App& app, std::string_view label, std::chrono::milliseconds wait) {
    if (auto w = app.windows().get(std::string(label))) {
        (void)w->close();
        app.platform().clock->sleep_for(wait);
    }
}

void cover_monitor(framework::App& app, framework::Window& window, const framework::CursorScreen& screen) {
    auto& platform = app.platform();
    window.set_outer_position({screen.physical_x, screen.physical_y});
    window.set_inner_size({static_cast<std::uint32_t>(std::max(screen.physical_width, 1)),
                           static_cast<std::uint32_t>(std::max(screen.physical_height, 1))});
    window.set_fullscreen(true);
    window.present(platform.global_shortcuts ? platform.global_shortcuts->current_event_time() : 0);
}

void place_window(framework::Window& window, const platform::ScreenRect& place) {
    window.set_outer_position({place.x, place.y});
    window.set_inner_size({static_cast<std::uint32_t>(place.width), static_cast<std::uint32_t>(place.height)});
}

}  // namespace nimbrel::capture
