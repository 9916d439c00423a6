#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>

#include "capture/recording/overlay_mode_switches.hpp"
#include "capture/recording/recordings_folder_commands.hpp"
#include "framework/command.hpp"

namespace nimbrel::framework {
class App;
}

namespace nimbrel::capture {

nlohmann::json cmd_prepare_screen_recording(framework::CommandContext& ctx);
nlohmann::json cmd_begin_screen_recording(framework::CommandContext& ctx);
nlohmann::json cmd_stop_screen_recording(framework::CommandContext& ctx);
nlohmann::json cmd_cancel_pending_recording(framework::CommandContext& ctx);
// The control bar's page closes its window after a stop (see StopAsker).
nlohmann::json cmd_close_recording_controls(framework::CommandContext& ctx);
nlohmann::json cmd_close_recording_overlay(framework::CommandContext& ctx);
nlohmann::json cmd_get_recording_status(framework::CommandContext& ctx);
nlohmann::json cmd_system_audio_supported(framework::CommandContext& ctx);
nlohmann::json cmd_get_video_path(framework::CommandContext& ctx);
nlohmann::json cmd_list_audio_devices(framework::CommandContext& ctx);

// The recording hotkey's action: starts "recording-hk" running the toggle.
void on_recording_hotkey(framework::App& app);
// Registers the recording state with the real frame, microphone list and clock (set-up).
void setup_screen_recording(framework::App& app);

inline constexpr std::array<framework::CommandRow, 16> kRecordingCommands = {{
    {"prepare_screen_recording", framework::CommandMode::Async,
     &framework::command_entry<&cmd_prepare_screen_recording>},
    {"begin_screen_recording", framework::CommandMode::Async, &framework::command_entry<&cmd_begin_screen_recording>},
    {"stop_screen_recording", framework::CommandMode::Async, &framework::command_entry<&cmd_stop_screen_recording>},
    {"cancel_pending_recording", framework::CommandMode::Async,
     &framework::command_entry<&cmd_cancel_pending_recording>},
    {"close_recording_overlay", framework::CommandMode::Async, &framework::command_entry<&cmd_close_recording_overlay>},
    {"close_recording_controls", framework::CommandMode::Async,
     &framework::command_entry<&cmd_close_recording_controls>},
    {"get_recording_status", framework::CommandMode::Sync, &framework::command_entry<&cmd_get_recording_status>},
    {"system_audio_supported", framework::CommandMode::Sync, &framework::command_entry<&cmd_system_audio_supported>},
    {"get_video_path", framework::CommandMode::Sync, &framework::command_entry<&cmd_get_video_path>},
    {"list_audio_devices", framework::CommandMode::Async, &framework::command_entry<&cmd_list_audio_devices>},
    kRecordingsFolderCommands[0],
    kRecordingsFolderCommands[1],
    kRecordingsFolderCommands[2],
    kRecordingsFolderCommands[3],
    kOverlaySwitchCommands[0],
    kOverlaySwitchCommands[1],
}};

}  // namespace nimbrel::capture
