#include "capture/scroll_capture_commands.hpp"

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "capture/capture_frame.hpp"
#include "capture/overlay_capture.hpp"
#include "capture/scroll_capture.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/app.hpp"
#include "framework/command_context.hpp"

namespace nimbrel::capture {

namespace {

void reject_on_error(const base::Result<void>& done) {
    if (!done) throw framework::CommandError(done.error());
}

}  // namespace

nlohmann::json cmd_begin_scroll_capture(framework::CommandContext& ctx) {
    auto x = ctx.arg<std::uint32_t>("x");
    auto y = ctx.arg<std::uint32_t>("y");
    auto width = ctx.arg<std::uint32_t>("width");
    auto height = ctx.arg<std::uint32_t>("height");
    auto state = ctx.state<ScrollCaptureState>("state");
    auto tracker = ctx.state<diagnostics::Tracker>("tracker");
    reject_on_error(begin_scroll_capture_session(ctx.app(), *state, tracker.get(), x, y, width, height));
    return nullptr;
}

nlohmann::json cmd_stop_scroll_capture(framework::CommandContext& ctx) {
    auto state = ctx.state<ScrollCaptureState>("state");
    reject_on_error(finish_scroll_capture(ctx.app(), *state));
    return nullptr;
}

nlohmann::json cmd_cancel_scroll_capture(framework::CommandContext& ctx) {
    auto state = ctx.state<ScrollCaptureState>("state");
    reject_on_error(cancel_scroll_capture(ctx.app(), *state));
    return nullptr;
}

nlohmann::json cmd_close_scroll_capture_overlay(framework::CommandContext& ctx) {
    if (auto w = ctx.app().windows().get(kScrollOverlayLabel)) {
        if (!w->close()) throw framework::CommandError("failed to close the window " + std::string(kScrollOverlayLabel));
    }
    return nullptr;
}

nlohmann::ordered_json cmd_get_scroll_capture_status(framework::CommandContext& ctx) {
    auto state = ctx.state<ScrollCaptureState>("state");
    try {
        return scroll_capture_status(*state, *ctx.app().platform().clock);
    } catch (const framework::PoisonedLock& e) {
        throw framework::CommandError(e.what());
    }
}

nlohmann::json cmd_get_scroll_capture_preview(framework::CommandContext& ctx) {
    auto state = ctx.state<ScrollCaptureState>("state");
    base::Result<std::string> answer;
    try {
        answer = scroll_capture_preview(*state);
    } catch (const framework::PoisonedLock& e) {
        throw framework::CommandError(e.what());
    }
    if (!answer) throw framework::CommandError(answer.error());
    return *answer;
}

void setup_scroll_capture(framework::App& app) {
    auto state = std::make_shared<ScrollCaptureState>();
    state->hooks.show_frame = [](framework::App& a, const framework::CursorScreen& screen, const std::string& colour,
                                 const platform::ScreenRect& r) {
        show_capture_frame(a, screen, colour,
                           {static_cast<std::uint32_t>(r.x), static_cast<std::uint32_t>(r.y),
                            static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height)});
    };
    state->hooks.hide_frame = [](framework::App& a) { hide_capture_frame(a); };
    state->hooks.open_editor = [](framework::App& a) { return open_screenshot_editor(a); };
    app.state().manage<ScrollCaptureState>(state);
}

}  // namespace nimbrel::capture
