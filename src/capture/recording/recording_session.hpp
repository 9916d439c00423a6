#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "capture/capture_frame.hpp"
#include "framework/cursor_screen.hpp"
#include "capture/recording/system_audio_capture.hpp"
#include "framework/poisonable.hpp"
#include "platform/child_processes.hpp"

namespace nimbrel::framework {
class App;
}

namespace nimbrel::capture {

inline constexpr const char* kRecordingOverlayLabel = "recording-overlay";
inline constexpr const char* kRecordingControlsLabel = "recording-controls";
inline constexpr const char* kVideoPreviewLabel = "video-preview";
// Tells the control bar's page why a stop failed (also a stop it did not ask for, by the hotkey).
inline constexpr const char* kRecordingStopFailedEvent = "recording-stop-failed";

// A region in physical pixels relative to the selection monitor's top-left corner.
struct RecordingRegion {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const RecordingRegion&) const = default;
};

// The session's fields; a recording is in progress while `ffmpeg_process` is there.
struct RecordingFields {
    std::optional<framework::CursorScreen> selection_screen;
    std::optional<RecordingRegion> pending_region;
    std::uint64_t generation = 0;
    std::unique_ptr<platform::ChildProcess> ffmpeg_process;
    std::optional<std::filesystem::path> output_path;
    std::optional<std::filesystem::path> system_audio_wav;
    std::unique_ptr<SystemAudioCapture> system_audio;
    std::optional<std::chrono::steady_clock::time_point> started_at;
    std::optional<RecordingRegion> active_region;
    bool microphone_used = false;
};

// What the rest of the program lends a session: the red frame, the screen grab for the selection
// and the keystroke overlay's teardown (set-up sets the real ones; tests watch them). Unset pieces
// are skipped.
struct RecordingHooks {
    std::function<void(framework::App&, const framework::CursorScreen&, const CaptureRegion&)> show_frame;
    std::function<void(framework::App&)> hide_frame;
    std::function<void(framework::App&)> stop_keystroke_overlay;
    // The sources a microphone may be chosen from (the recording controls list them).
    std::function<std::vector<std::string>(framework::App&)> microphone_ids;
    // The local time the file names take.
    std::function<std::tm()> local_time;
};

// Managed state: one per process. The lock is held only to read or move fields.
struct RecordingState {
    framework::Poisonable<RecordingFields> fields;
    RecordingHooks hooks;
};

// The video of the last stopped recording.
struct LastRecordingState {
    framework::Poisonable<std::optional<std::filesystem::path>> path;
};

// The hotkey's action: stops a recording in progress, else opens a new selection. Blocking.
void toggle_recording(framework::App& app, bool log_failures);
// Grabs the monitor under the cursor and lays the selection overlay over it.
base::Result<void> open_recording_selection(framework::App& app);
// Whether the region records any pixels (ffmpeg records even sizes: narrower or lower than 2
// pixels is nothing); the refusal when it does not.
base::Result<void> check_region_not_empty(const RecordingRegion& region);
// Stages the region: closes the overlay, shows the red frame and the control bar (kept off the
// region, so that it is never recorded). A region without pixels is refused.
base::Result<void> open_recording_controls(framework::App& app, RecordingState& state, RecordingRegion region);
// Starts ffmpeg (and the system-audio capture) on the staged region. `audio_device` must be one
// of the listed microphones.
base::Result<void> begin_recording(framework::App& app, RecordingState& state,
                                   const std::optional<std::string>& audio_device, bool system_audio);
// Stops the recording; the file decides. A video with a readable length is kept (a failed
// ffmpeg exit only logged, a failed system-audio mux leaves the video without it), the control
// bar closes and the preview opens: the video's path. Otherwise only that file is removed, no
// preview opens and the control bar stays to show the error (hearing it as an event): the text.
// Who waits for the answer. The control bar's own page: after a success its window is only
// hidden, since destroying it would lose the answer on its way; the page closes it once it has
// read it (and a new recording's bar replaces it anyway).
enum class StopAsker { ControlBar, Other };
base::Result<std::filesystem::path> stop_recording(framework::App& app, RecordingState& state,
                                                   StopAsker asker = StopAsker::Other);
// Closes the control bar's window, unless a recording is in progress (its Stop is the way out):
// the error text then.
base::Result<void> dismiss_recording_controls(framework::App& app, RecordingState& state);
// Abandons a staged region (a running recording is left alone).
void cancel_pending_recording(framework::App& app, RecordingState& state);
bool recording_active(RecordingState& state);
// [in progress, elapsed whole seconds]
nlohmann::json recording_status(RecordingState& state, std::chrono::steady_clock::time_point now);
// Where the control bar goes on the monitor, physical pixels of the virtual screen.
platform::ScreenRect place_recording_controls(const framework::CursorScreen& screen, const RecordingRegion& region);

}  // namespace nimbrel::capture
