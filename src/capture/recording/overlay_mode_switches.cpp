#include "capture/recording/overlay_mode_switches.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/area_selection.hpp"
#include "capture/recording/recording_log.hpp"
#include "capture/recording/recording_session.hpp"
#include "capture/scroll_capture.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/app.hpp"
#include "framework/command_context.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {
namespace {

struct SwitchRegion {
    std::uint32_t x, y, width, height;
};

SwitchRegion region_of(framework::CommandContext& ctx) {
    return {ctx.arg<std::uint32_t>("x"), ctx.arg<std::uint32_t>("y"), ctx.arg<std::uint32_t>("width"),
            ctx.arg<std::uint32_t>("height")};
}

framework::CursorScreen session_screen_or_throw(framework::App& app, const SwitchRegion& r) {
    if (auto size = check_selection_large_enough(r.width, r.height); !size) throw framework::CommandError(size.error());
    auto screen = read_selection_screen(app);
    if (!screen) throw framework::CommandError("No active screenshot selection");
    return *screen;
}

}  // namespace

base::Result<void> check_selection_large_enough(std::uint32_t width, std::uint32_t height) {
    if (width > 10 && height > 10) return {};
    return base::failure(fmt::format("Selection too small to capture: {}x{}", width, height));
}

void restore_screenshot_overlay(framework::App& app, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                std::uint32_t height) {
    if (auto w = app.windows().get(kOverlayLabel)) {
        (void)w->show();
        (void)w->set_focus();
    }
    app.platform().clock->sleep_for(std::chrono::milliseconds(40));
    app.events().emit_to(kOverlayLabel, "screenshot-overlay-show");
    app.events().emit_to(kOverlayLabel, "screenshot-overlay-restore-edit", nlohmann::json::array({x, y, width, height}));
}

nlohmann::json cmd_switch_screenshot_to_recording(framework::CommandContext& ctx) {
    auto r = region_of(ctx);
    auto state = ctx.state<RecordingState>("state");
    auto screen = session_screen_or_throw(ctx.app(), r);
    try {
        state->fields.lock()->selection_screen = screen;
    } catch (const framework::PoisonedLock& e) {
        throw framework::CommandError(e.what());
    }
    clear_screenshot_overlay(ctx.app());
    if (auto e = open_recording_controls(ctx.app(), *state, {r.x, r.y, r.width, r.height}); !e) {
        framework::log::warn(kRecordingLog, fmt::format("[Recording] switch from screenshot failed: {}", e.error()));
        restore_screenshot_overlay(ctx.app(), r.x, r.y, r.width, r.height);
        throw framework::CommandError(e.error());
    }
    return nullptr;
}

nlohmann::json cmd_switch_screenshot_to_scroll_capture(framework::CommandContext& ctx) {
    auto r = region_of(ctx);
    auto state = ctx.state<ScrollCaptureState>("state");
    auto tracker = ctx.app().state().try_get<diagnostics::Tracker>();
    auto screen = session_screen_or_throw(ctx.app(), r);
    try {
        state->session.lock()->selection_screen = screen;
    } catch (const framework::PoisonedLock& e) {
        throw framework::CommandError(e.what());
    }
    clear_screenshot_overlay(ctx.app());
    if (auto e = begin_scroll_capture_session(ctx.app(), *state, tracker.get(), r.x, r.y, r.width, r.height); !e) {
        framework::log::warn("nimbrel_lib::scroll_capture",
                  fmt::format("[ScrollCapture] switch from screenshot failed: {}", e.error()));
        restore_screenshot_overlay(ctx.app(), r.x, r.y, r.width, r.height);
        throw framework::CommandError(e.error());
    }
    return nullptr;
}

}  // namespace nimbrel::capture
