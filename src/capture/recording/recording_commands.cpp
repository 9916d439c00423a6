#include "capture/recording/recording_commands.hpp"

#include <fmt/format.h>

#include "capture/recording/audio_devices.hpp"
#include "capture/recording/recording_session.hpp"
#include "capture/recording/recording_stream.hpp"
#include "framework/app.hpp"
#include "framework/command_context.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"

namespace nimbrel::capture {

nlohmann::json cmd_prepare_screen_recording(framework::CommandContext& ctx) {
    RecordingRegion region{ctx.arg<std::uint32_t>("x"), ctx.arg<std::uint32_t>("y"), ctx.arg<std::uint32_t>("width"),
                           ctx.arg<std::uint32_t>("height")};
    auto state = ctx.state<RecordingState>("state");
    if (auto e = open_recording_controls(ctx.app(), *state, region); !e) throw framework::CommandError(e.error());
    return nullptr;
}

nlohmann::json cmd_begin_screen_recording(framework::CommandContext& ctx) {
    auto device = ctx.optional_arg<std::string>("audioDevice");
    auto system_audio = ctx.arg<bool>("systemAudio");
    auto state = ctx.state<RecordingState>("state");
    if (auto e = begin_recording(ctx.app(), *state, device, system_audio); !e) throw framework::CommandError(e.error());
    return nullptr;
}

nlohmann::json cmd_stop_screen_recording(framework::CommandContext& ctx) {
    auto state = ctx.state<RecordingState>("state");
    const auto asker = ctx.window_label() == kRecordingControlsLabel ? StopAsker::ControlBar : StopAsker::Other;
    auto r = stop_recording(ctx.app(), *state, asker);
    if (!r) throw framework::CommandError(r.error());
    return r->string();
}

nlohmann::json cmd_close_recording_controls(framework::CommandContext& ctx) {
    auto state = ctx.state<RecordingState>("state");
    if (auto e = dismiss_recording_controls(ctx.app(), *state); !e) throw framework::CommandError(e.error());
    return nullptr;
}

nlohmann::json cmd_cancel_pending_recording(framework::CommandContext& ctx) {
    auto state = ctx.state<RecordingState>("state");
    cancel_pending_recording(ctx.app(), *state);
    return nullptr;
}

nlohmann::json cmd_close_recording_overlay(framework::CommandContext& ctx) {
    if (auto w = ctx.app().windows().get(kRecordingOverlayLabel)) {
        if (!w->close()) throw framework::CommandError("failed to close the window " + std::string(kRecordingOverlayLabel));
    }
    return nullptr;
}

nlohmann::json cmd_get_recording_status(framework::CommandContext& ctx) {
    auto state = ctx.state<RecordingState>("state");
    try {
        return recording_status(*state, ctx.app().platform().clock->steady_now());
    } catch (const framework::PoisonedLock& e) {
        throw framework::CommandError(e.what());
    }
}

// Always true, without asking the sound server inline (this command is synchronous): a start
// without a server then fails with "System audio unavailable: …".
nlohmann::json cmd_system_audio_supported(framework::CommandContext&) { return true; }

nlohmann::json cmd_get_video_path(framework::CommandContext& ctx) {
    auto last = ctx.state<LastRecordingState>("state");
    try {
        auto path = last->path.lock();
        if (!*path) throw framework::CommandError("No video path");
        return (*path)->string();
    } catch (const framework::PoisonedLock& e) {
        throw framework::CommandError(e.what());
    }
}

nlohmann::json cmd_list_audio_devices(framework::CommandContext& ctx) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& d : list_audio_devices(*ctx.app().platform().processes)) list.push_back(audio_device_json(d));
    return list;
}

void on_recording_hotkey(framework::App& app) {
    framework::log::info("nimbrel_lib", "[Recording] Hotkey pressed!");
    framework::spawn_named_thread("recording-hk", [weak = app.weak_from_this()] {
        if (auto a = weak.lock()) toggle_recording(*a, true);
    });
}

void setup_screen_recording(framework::App& app) {
    auto state = std::make_shared<RecordingState>();
    state->hooks.show_frame = [](framework::App& a, const framework::CursorScreen& screen, const CaptureRegion& region) {
        show_capture_frame(a, screen, kRecordingFrameColor, region);
    };
    state->hooks.hide_frame = [](framework::App& a) { hide_capture_frame(a); };
    state->hooks.microphone_ids = [](framework::App& a) {
        std::vector<std::string> ids;
        for (const auto& d : list_audio_devices(*a.platform().processes)) ids.push_back(d.id);
        return ids;
    };
    app.state().manage<RecordingState>(state);
    app.state().manage<LastRecordingState>(std::make_shared<LastRecordingState>());
    app.state().manage<RecordingStreams>(std::make_shared<RecordingStreams>());
}

}  // namespace nimbrel::capture
