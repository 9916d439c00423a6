#include "capture/recording/recording_session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "capture/recording/ffmpeg_args.hpp"
#include "capture/recording/ffmpeg_location.hpp"
#include "capture/recording/ffmpeg_stop.hpp"
#include "capture/recording/recorded_video.hpp"
#include "capture/recording/recording_files.hpp"
#include "capture/recording/recording_log.hpp"
#include "capture/recording/recording_stream.hpp"
#include "capture/recording/system_audio_mux.hpp"
#include "capture/overlay_windows.hpp"
#include "capture/screen_grab.hpp"
#include "capture/screenshot_data.hpp"
#include "capture/scroll_capture.hpp"
#include "config/declared_windows.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/app.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {
namespace {

constexpr const char* kShellTarget = "nimbrel_lib";
constexpr double kBarWidth = 320;
constexpr double kBarHeight = 100;
constexpr double kBarMargin = 60;

void close_if_open(framework::App& app, const char* label) {
    if (auto w = app.windows().get(label)) (void)w->close();
}

void hide_frame(framework::App& app, RecordingState& state) {
    if (state.hooks.hide_frame) state.hooks.hide_frame(app);
}

void close_recording_controls(framework::App& app) { close_if_open(app, kRecordingControlsLabel); }

// Stops an abandoned capture and deletes its WAV; without a handle nothing happens.
void discard_system_audio(const std::filesystem::path& wav, std::unique_ptr<SystemAudioCapture> capture) {
    if (!capture) return;
    (void)capture->stop();
    std::error_code ec;
    std::filesystem::remove(wav, ec);
}

// Puts a taken region back when nothing newer happened meanwhile.
void restore_region(RecordingState& state, std::uint64_t generation, const RecordingRegion& region) {
    try {
        auto f = state.fields.lock();
        if (f->generation == generation && !f->pending_region) f->pending_region = region;
    } catch (const framework::PoisonedLock&) {
    }
}

std::tm local_now(RecordingState& state) {
    if (state.hooks.local_time) return state.hooks.local_time();
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// The bar's page closes its hidden window once it has the stop's answer; should it never do so
// (a page that hung), the window goes a little later all the same, unless a new one took its label.
void close_hidden_bar_later(framework::App& app, const std::shared_ptr<framework::Window>& bar) {
    auto loop = app.platform().main_loop;
    if (!loop) return;
    loop->post_delayed(std::chrono::seconds(5), [weak_app = app.weak_from_this(), weak_bar = std::weak_ptr(bar)] {
        auto a = weak_app.lock();
        auto w = weak_bar.lock();
        if (a && w && a->windows().get(kRecordingControlsLabel) == w) (void)w->close();
    });
}

// How ffmpeg ended, for the log.
std::string exit_text(const std::optional<platform::ChildPoll>& ended) {
    if (!ended) return "was not running";
    if (!ended->error.empty()) return "could not be watched: " + ended->error;
    if (!ended->exited) return "did not end";
    // 128 + n for a child ended by signal n: ffmpeg's own codes go up to 255 as well.
    return fmt::format("ended with status {}", ended->status);
}

void remove_quietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

base::Result<void> open_video_preview(framework::App& app) {
    close_before_rebuild(app, kVideoPreviewLabel);
    auto s = framework::get_cursor_screen(*app.platform().screens);
    config::StaticWindowSpec spec;
    spec.label = kVideoPreviewLabel;
    spec.url = "/video-preview.html";
    spec.title = "Recording Preview";
    spec.width = 640;
    spec.height = 480;
    spec.x = s.x + (s.width - 640) / 2;
    spec.y = s.y + (s.height - 480) / 2;
    spec.resizable = true;
    auto built = build_capture_window(app, spec);
    if (!built) return base::failure(built.error());
    auto w = std::move(*built);
    // The recording it streams stops being served with it.
    w->on_window_event([weak = app.weak_from_this(), preview = recording_preview_opened(app)](const framework::WindowEvent& e) {
        if (e.kind != framework::WindowEventKind::Destroyed) return;
        if (auto a = weak.lock()) close_recording_stream(*a, preview);
    });
    framework::fit_window_on_cursor_screen(*app.platform().screens, *w, 640, 480);
    (void)w->set_focus();
    return {};
}

}  // namespace

platform::ScreenRect place_recording_controls(const framework::CursorScreen& screen, const RecordingRegion& r) {
    return place_controls_off_region(screen,
                                     {static_cast<std::int32_t>(r.x), static_cast<std::int32_t>(r.y),
                                      static_cast<std::int32_t>(r.width), static_cast<std::int32_t>(r.height)},
                                     kBarWidth, kBarHeight, kBarMargin);
}

bool recording_active(RecordingState& state) {
    try {
        return static_cast<bool>(state.fields.lock()->ffmpeg_process);
    } catch (const framework::PoisonedLock&) {
        return false;
    }
}

base::Result<void> open_recording_selection(framework::App& app) {
    auto state = app.state().try_get<RecordingState>();
    if (state) {
        try {
            auto f = state->fields.lock();
            ++f->generation;
            f->pending_region.reset();
        } catch (const framework::PoisonedLock&) {
        }
    }
    close_recording_controls(app);
    if (state) hide_frame(app, *state);
    auto& platform = app.platform();
    auto screen = framework::get_cursor_screen(*platform.screens);
    auto grab = capture_full_screen(*platform.screens, screen);
    if (!grab) return base::failure(grab.error());
    auto data = app.state().try_get<ScreenshotData>();
    if (!data) return base::failure("No ScreenshotData");
    auto saved = save_screenshot_tempfile(*platform.env, *data, *grab, std::nullopt);
    if (!saved) return base::failure(saved.error());
    if (state) {
        try {
            state->fields.lock()->selection_screen = screen;
        } catch (const framework::PoisonedLock&) {
        }
    }
    close_before_rebuild(app, kRecordingOverlayLabel);
    auto spec = declared_overlay_window_spec(kRecordingOverlayLabel, "/recording-overlay.html");
    spec.width = screen.width;
    spec.height = screen.height;
    spec.x = screen.x;
    spec.y = screen.y;
    auto built = build_capture_window(app, spec);
    if (!built) return base::failure(built.error());
    auto w = std::move(*built);
    cover_monitor(app, *w, screen);
    return {};
}

base::Result<void> check_region_not_empty(const RecordingRegion& region) {
    if (region.width >= 2 && region.height >= 2) return {};
    return base::failure(fmt::format("Nothing to record: the region is {}x{} pixels", region.width, region.height));
}

base::Result<void> open_recording_controls(framework::App& app, RecordingState& state, RecordingRegion region) {
    if (auto region_ok = check_region_not_empty(region); !region_ok) {
        framework::log::warn(kRecordingLog, "[Recording] " + region_ok.error());
        return region_ok;
    }
    close_if_open(app, kRecordingOverlayLabel);
    std::optional<framework::CursorScreen> screen;
    try {
        auto f = state.fields.lock();
        ++f->generation;
        f->pending_region = region;
        screen = f->selection_screen;
    } catch (const framework::PoisonedLock& e) {
        return base::failure(e.what());
    }
    framework::log::info(kRecordingLog, fmt::format("[Recording] Prepared: {}x{} at ({},{}) \u2014 waiting for start", region.width,
                                         region.height, region.x, region.y));
    if (screen && state.hooks.show_frame) {
        state.hooks.show_frame(app, *screen, {region.x, region.y, region.width, region.height});
    }
    close_before_rebuild(app, kRecordingControlsLabel);
    auto spec = declared_overlay_window_spec(kRecordingControlsLabel, "/recording-controls.html");
    spec.width = kBarWidth;
    spec.height = kBarHeight;
    spec.transparent = true;
    spec.always_on_top = true;
    auto built = build_capture_window(app, spec);
    if (!built) {
        hide_frame(app, state);
        try {
            state.fields.lock()->pending_region.reset();
        } catch (const framework::PoisonedLock&) {
        }
        return base::failure(built.error());
    }
    auto w = std::move(*built);
    if (screen) place_window(*w, place_recording_controls(*screen, region));
    w->present(app.platform().global_shortcuts->current_event_time());
    return {};
}

namespace {

// Only a source the controls listed: the name goes to ffmpeg as one argument, and anything else
// (a monitor, a made-up name) is refused before a process starts.
base::Result<void> check_microphone_listed(framework::App& app, RecordingState& state,
                                           const std::optional<std::string>& audio_device) {
    if (!audio_device) return {};
    auto ids = state.hooks.microphone_ids ? state.hooks.microphone_ids(app) : std::vector<std::string>{};
    if (std::find(ids.begin(), ids.end(), *audio_device) == ids.end()) {
        return base::failure("Invalid audio device name: " + *audio_device);
    }
    return {};
}

// What a starting recording holds until it is committed to the state or given back.
struct RecordingStart {
    RecordingRegion region;
    std::uint64_t generation = 0;
    std::optional<framework::CursorScreen> monitor;
    RecordingFiles files;
    std::unique_ptr<SystemAudioCapture> capture;
};

// Takes the region the controls were opened for; it goes back if the start fails.
base::Result<void> take_pending_region(RecordingState& state, RecordingStart& start) {
    try {
        auto f = state.fields.lock();
        if (!f->pending_region) return base::failure("No pending recording region");
        start.region = *f->pending_region;
        f->pending_region.reset();
        start.generation = f->generation;
        start.monitor = f->selection_screen;
    } catch (const framework::PoisonedLock& e) {
        return base::failure(e.what());
    }
    return {};
}

// The system sound goes to its own WAV beside the video, muxed in once the recording stops.
base::Result<void> start_system_audio(platform::Platform& platform, RecordingState& state,
                                      RecordingStart& start) {
    std::string error = "no sound server";
    if (platform.audio_loopback) {
        auto started = start_system_audio_capture(*platform.audio_loopback, platform.clock, start.files.wav);
        if (started) {
            start.capture = std::move(*started);
            return {};
        }
        if (!started.error().empty()) error = started.error();
    }
    framework::log::warn(kRecordingLog, fmt::format("[Recording] System audio start failed: {}", error));
    remove_quietly(start.files.wav);
    remove_quietly(start.files.video);
    restore_region(state, start.generation, start.region);
    return base::failure("System audio unavailable: " + error);
}

// A start that cannot go on gives back what it took: its sound capture, its files, its region.
void give_back_start(RecordingState& state, RecordingStart& start) {
    discard_system_audio(start.files.wav, std::move(start.capture));
    remove_quietly(start.files.video);
    restore_region(state, start.generation, start.region);
}

// An earlier recording still running is stopped first.
base::Result<void> stop_orphaned_recording(platform::Platform& platform, RecordingState& state,
                                           RecordingStart& start) {
    std::unique_ptr<platform::ChildProcess> orphan;
    std::unique_ptr<SystemAudioCapture> orphan_audio;
    std::optional<std::filesystem::path> orphan_wav;
    try {
        auto f = state.fields.lock();
        orphan = std::move(f->ffmpeg_process);
        orphan_audio = std::move(f->system_audio);
        orphan_wav = f->system_audio_wav;
        f->system_audio_wav.reset();
    } catch (const framework::PoisonedLock& e) {
        give_back_start(state, start);
        return base::failure(e.what());
    }
    if (orphan) {
        // Only the earlier recording's own files are touched: its WAV goes, its video stays.
        framework::log::warn(kRecordingLog, "[Recording] Stopping orphaned previous recording");
        if (orphan_wav) discard_system_audio(*orphan_wav, std::move(orphan_audio));
        (void)stop_ffmpeg_process(*orphan, *platform.clock);
    }
    return {};
}

// ffmpeg grabbing the region (in the screen's physical pixels, within the virtual screen).
base::Result<std::unique_ptr<platform::ChildProcess>> spawn_recording_ffmpeg(
    platform::Platform& platform, const RecordingStart& start, const std::optional<std::string>& audio_device) {
    const auto& region = start.region;
    const auto ffmpeg = find_ffmpeg();
    framework::log::info(kRecordingLog, fmt::format("[Recording] Starting: {}x{} at ({},{}) \u2192 {}", region.width, region.height,
                                         region.x, region.y, start.files.video.string()));
    GrabRegion grab{static_cast<std::int32_t>(region.x), static_cast<std::int32_t>(region.y), region.width,
                    region.height};
    if (start.monitor) {
        grab.x = static_cast<std::int32_t>(static_cast<std::int64_t>(region.x) + start.monitor->physical_x);
        grab.y = static_cast<std::int32_t>(static_cast<std::int64_t>(region.y) + start.monitor->physical_y);
    }
    grab = fit_grab_region(grab, platform.screens->virtual_screen());
    auto display = platform.env->get("DISPLAY").value_or(":0");
    auto command = build_ffmpeg_args(ffmpeg, display, grab, audio_device, start.files.video.string());
    if (!platform.child_processes) return base::failure("this platform cannot start programs");
    return platform.child_processes->start_with_input_pipe(command.program, command.args);
}

// The running recording joins the state, unless the session was cancelled meanwhile.
bool commit_started_recording(platform::Platform& platform, RecordingState& state, RecordingStart& start,
                              std::unique_ptr<platform::ChildProcess>& process,
                              const std::optional<std::string>& audio_device) {
    try {
        auto f = state.fields.lock();
        if (f->generation != start.generation) return false;
        f->ffmpeg_process = std::move(process);
        f->output_path = start.files.video;
        f->started_at = platform.clock->steady_now();
        f->active_region = start.region;
        f->system_audio_wav = start.capture ? std::optional(start.files.wav) : std::nullopt;
        f->system_audio = std::move(start.capture);
        f->microphone_used = audio_device.has_value();
        return true;
    } catch (const framework::PoisonedLock&) {
    }
    return false;
}

}  // namespace

base::Result<void> begin_recording(framework::App& app, RecordingState& state,
                                   const std::optional<std::string>& audio_device, bool system_audio) {
    auto& platform = app.platform();
    if (auto listed = check_microphone_listed(app, state, audio_device); !listed) return listed;
    auto folder = recordings_folder(*platform.env);
    if (!folder) return base::failure("resolve app data dir: no home folder");
    RecordingStart start;
    if (auto step = take_pending_region(state, start); !step) return step;
    auto reserved = reserve_recording_files(*folder, local_now(state));
    if (!reserved) {
        restore_region(state, start.generation, start.region);
        return base::failure(reserved.error());
    }
    start.files = *reserved;
    if (system_audio) {
        if (auto step = start_system_audio(platform, state, start); !step) return step;
    }
    if (auto step = stop_orphaned_recording(platform, state, start); !step) return step;

    auto spawned = spawn_recording_ffmpeg(platform, start, audio_device);
    if (!spawned) {
        framework::log::error(kRecordingLog, fmt::format("[Recording] Failed to spawn ffmpeg: {}", spawned.error()));
        give_back_start(state, start);
        return base::failure(fmt::format("Failed to start recording: {}. Is ffmpeg installed?", spawned.error()));
    }
    auto process = std::move(*spawned);
    if (commit_started_recording(platform, state, start, process, audio_device)) {
        if (auto tracker = app.state().try_get<diagnostics::Tracker>()) diagnostics::track(*tracker, "recording_started");
        return {};
    }
    framework::log::warn(kRecordingLog, "[Recording] Session cancelled during startup \u2014 stopping ffmpeg");
    discard_system_audio(start.files.wav, std::move(start.capture));
    (void)stop_ffmpeg_process(*process, *platform.clock);
    remove_quietly(start.files.video);
    return base::failure("Recording was cancelled");
}

base::Result<std::filesystem::path> stop_recording(framework::App& app, RecordingState& state, StopAsker asker) {
    auto& platform = app.platform();
    std::optional<double> duration;
    std::unique_ptr<platform::ChildProcess> process;
    std::unique_ptr<SystemAudioCapture> capture;
    std::optional<std::filesystem::path> wav;
    std::filesystem::path video;
    bool microphone_used = false;
    try {
        auto f = state.fields.lock();
        if (f->started_at) {
            duration = std::chrono::duration<double>(platform.clock->steady_now() - *f->started_at).count();
        }
        process = std::move(f->ffmpeg_process);
        if (!f->output_path) return base::failure("No recording in progress");
        video = *f->output_path;
        f->output_path.reset();
        capture = std::move(f->system_audio);
        wav = f->system_audio_wav;
        f->system_audio_wav.reset();
        microphone_used = std::exchange(f->microphone_used, false);
        f->started_at.reset();
        f->active_region.reset();
        f->pending_region.reset();
        f->selection_screen.reset();
    } catch (const framework::PoisonedLock& e) {
        return base::failure(e.what());
    }
    if (state.hooks.stop_keystroke_overlay) state.hooks.stop_keystroke_overlay(app);

    bool audio_ok = false;
    if (capture) {
        auto r = capture->stop();
        if (!r) {
            framework::log::warn(kRecordingLog, fmt::format("[Recording] System audio capture failed at stop: {}", r.error()));
        } else {
            framework::log::info(kRecordingLog, fmt::format("[Recording] System audio captured: {:.2f}s", *r));
            audio_ok = true;
        }
    }
    std::optional<platform::ChildPoll> ended;
    std::string ffmpeg_errors;
    if (process) {
        ended = stop_ffmpeg_process(*process, *platform.clock);
        ffmpeg_errors = process->error_output();
    }
    const auto ffmpeg = find_ffmpeg();
    const auto recorded = check_recorded_video(*platform.processes, ffmpeg, video);
    if (!recorded.seconds) {
        if (wav) remove_quietly(*wav);
        remove_quietly(video);
        hide_frame(app, state);
        const auto text = recording_failure_text(ffmpeg_errors, recorded.defect, video);
        framework::log::error(kRecordingLog, fmt::format("[Recording] {} (file: {}; ffmpeg {}); removed {}", text, recorded.defect,
                                              exit_text(ended), video.string()));
        nlohmann::ordered_json payload;
        payload["message"] = text;
        app.events().emit_to(kRecordingControlsLabel, kRecordingStopFailedEvent, payload);
        return base::failure(text);
    }
    if (ended && (!ended->exited || ended->status != 0 || !ended->error.empty())) {
        framework::log::warn(kRecordingLog, fmt::format("[Recording] ffmpeg {} ({}); the recording is kept", exit_text(ended),
                                             last_ffmpeg_error(ffmpeg_errors).value_or("no error output")));
    }
    if (wav) {
        if (audio_ok) {
            // The length the check above read is the file's as the mux finds it.
            if (auto muxed = mux_system_audio(*platform.processes, ffmpeg, video, *wav, microphone_used,
                                              recorded.seconds);
                !muxed) {
                framework::log::warn(kRecordingLog, fmt::format("[Recording] System audio mux failed: {}", muxed.error()));
            }
        }
        remove_quietly(*wav);
    }
    if (asker == StopAsker::ControlBar) {
        if (auto w = app.windows().get(kRecordingControlsLabel)) {
            (void)w->hide();
            close_hidden_bar_later(app, w);
        }
    } else {
        close_recording_controls(app);
    }
    hide_frame(app, state);
    framework::log::info(kRecordingLog, fmt::format("[Recording] Stopped. File: {} ({:.2f}s)", video.string(), *recorded.seconds));
    if (auto last = app.state().try_get<LastRecordingState>()) {
        try {
            *last->path.lock() = video;
        } catch (const framework::PoisonedLock&) {
        }
    }
    if (auto opened = open_video_preview(app); !opened) return base::failure(opened.error());
    if (auto tracker = app.state().try_get<diagnostics::Tracker>()) {
        nlohmann::json props = nlohmann::json::object();
        props["duration_secs"] = duration && std::isfinite(*duration) ? nlohmann::json(*duration) : nlohmann::json();
        diagnostics::track(*tracker, "recording_stopped", props);
    }
    return video;
}

base::Result<void> dismiss_recording_controls(framework::App& app, RecordingState& state) {
    if (recording_active(state)) return base::failure("A recording is in progress: stop it first");
    close_recording_controls(app);
    return {};
}

void cancel_pending_recording(framework::App& app, RecordingState& state) {
    try {
        auto f = state.fields.lock();
        ++f->generation;
        f->pending_region.reset();
        // A recording in progress keeps its monitor (the keystroke overlay is placed on it).
        if (!f->ffmpeg_process) f->selection_screen.reset();
    } catch (const framework::PoisonedLock&) {
    }
    close_recording_controls(app);
    hide_frame(app, state);
    framework::log::info(kRecordingLog, "[Recording] Pending session cancelled");
}

nlohmann::json recording_status(RecordingState& state, std::chrono::steady_clock::time_point now) {
    auto f = state.fields.lock();
    std::uint64_t elapsed = 0;
    if (f->started_at && now > *f->started_at) {
        elapsed = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *f->started_at).count());
    }
    return nlohmann::json::array({static_cast<bool>(f->ffmpeg_process), elapsed});
}

void toggle_recording(framework::App& app, bool log_failures) {
    auto state = app.state().try_get<RecordingState>();
    if (state && recording_active(*state)) {
        auto r = stop_recording(app, *state);
        if (!r && log_failures) framework::log::error(kShellTarget, fmt::format("[Recording] stop failed: {}", r.error()));
        return;
    }
    if (auto e = open_recording_selection(app); !e && log_failures) {
        framework::log::error(kShellTarget, fmt::format("[Recording] selection failed: {}", e.error()));
    }
}

}  // namespace nimbrel::capture
