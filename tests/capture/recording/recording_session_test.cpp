#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>

#include "capture/recording/overlay_mode_switches.hpp"
#include "capture/recording/recording_session.hpp"
#include "capture/screenshot_data.hpp"
#include "framework/app.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_window.hpp"
#include "log_capture.hpp"
#include "test_support.hpp"
#include "support/result_text.hpp"

namespace nimbrel::capture {
namespace {

using Args = std::vector<std::string>;

struct Recorder {
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app;
    std::shared_ptr<RecordingState> state = std::make_shared<RecordingState>();
    testing::TempDir home;
    std::vector<CaptureRegion> frames_shown;
    int frames_hidden = 0;
    int overlay_stops = 0;

    Recorder() {
        app = std::make_shared<framework::App>(fake.platform());
        fake.webview->attach(app, nullptr, {});
        fake.env->set("XDG_DATA_HOME", home.path().string());
        fake.env->set("DISPLAY", ":5");
        fake.screens->set_virtual_screen(platform::ScreenRect{0, 0, 3840, 1080});
        app->state().manage(state);
        app->state().manage(std::make_shared<LastRecordingState>());
        app->state().manage(std::make_shared<ScreenshotData>());
        state->hooks.show_frame = [this](framework::App&, const framework::CursorScreen&, const CaptureRegion& r) {
            frames_shown.push_back(r);
        };
        state->hooks.hide_frame = [this](framework::App&) { ++frames_hidden; };
        state->hooks.stop_keystroke_overlay = [this](framework::App&) { ++overlay_stops; };
        state->hooks.microphone_ids = [](framework::App&) { return std::vector<std::string>{"alsa_input.usb:1"}; };
        state->hooks.local_time = [] {
            std::tm t{};
            t.tm_year = 126;
            t.tm_mday = 1;
            return t;
        };
        // ffprobe-like answers for the mux: a 1 s video; the mux writes its output.
        fake.processes->respond_with([](const std::string&, const Args& args) -> std::optional<platform::ProcessOutput> {
            if (args.size() == 3) return platform::ProcessOutput{1, "", "Duration: 00:00:01.00, start"};
            testing::write_file(args.back(), "muxed");
            return platform::ProcessOutput{0, "", ""};
        });
        // The selection was made on the second monitor, origin (1920, 0).
        framework::CursorScreen s;
        s.width = s.physical_width = 1920;
        s.height = s.physical_height = 1080;
        s.x = s.physical_x = 1920;
        state->fields.lock()->selection_screen = s;
    }
    ~Recorder() { app->blocking_pool().wait_idle(); }

    std::filesystem::path recordings() const { return home.path() / "com.tarnwick.nimbrel" / "recordings"; }
    std::size_t files() const {
        std::error_code ec;
        if (!std::filesystem::exists(recordings(), ec)) return 0;
        auto it = std::filesystem::directory_iterator(recordings());
        return static_cast<std::size_t>(std::distance(it, std::filesystem::directory_iterator()));
    }
    void stage() { ASSERT_EQ(nimbrel::test::error_of(open_recording_controls(*app, *state, {100, 50, 641, 361})), std::nullopt); }
    // Stages and starts a recording without sound, as if ffmpeg had written `name` already; the
    // control bar's window.
    std::shared_ptr<platform::fake::FakeWindow> record(const std::string& name) {
        stage();
        EXPECT_EQ(nimbrel::test::error_of(begin_recording(*app, *state, std::nullopt, false)), std::nullopt);
        testing::write_file(recordings() / name, "frames");
        return std::dynamic_pointer_cast<platform::fake::FakeWindow>(app->windows().get(kRecordingControlsLabel));
    }
};

TEST(RecordingSession, StagingShowsTheFrameAndTheBarOffTheRegion) {
    Recorder r;
    ASSERT_EQ(nimbrel::test::error_of(open_recording_controls(*r.app, *r.state, {700, 50, 641, 361})), std::nullopt);
    ASSERT_EQ(r.frames_shown.size(), 1U);
    EXPECT_EQ(r.frames_shown[0].w, 641U);
    auto bar = std::dynamic_pointer_cast<platform::fake::FakeWindow>(r.app->windows().get(kRecordingControlsLabel));
    ASSERT_TRUE(bar);
    auto pos = bar->outer_position();
    ASSERT_TRUE(pos);
    // The usual spot (centred, 60 px down) would cover the region: the bar goes below it.
    EXPECT_EQ(pos->x, 1920 + (1920 - 320) / 2);
    EXPECT_GE(pos->y, 50 + 361);
    EXPECT_EQ(r.state->fields.lock()->pending_region, (RecordingRegion{700, 50, 641, 361}));
}

TEST(RecordingSession, StartRefusals) {
    Recorder r;
    EXPECT_EQ(nimbrel::test::error_of(begin_recording(*r.app, *r.state, std::nullopt, false)), "No pending recording region");
    r.stage();
    // Only a listed source; the region stays staged.
    EXPECT_EQ(nimbrel::test::error_of(begin_recording(*r.app, *r.state, std::string("alsa_output.x.monitor"), false)),
              "Invalid audio device name: alsa_output.x.monitor");
    EXPECT_TRUE(r.state->fields.lock()->pending_region);
    // ffmpeg missing: the reserved file goes, the region comes back.
    r.fake.child_processes->fail_starts("Failed to execute child process “ffmpeg” (No such file or directory)");
    EXPECT_EQ(nimbrel::test::error_of(begin_recording(*r.app, *r.state, std::nullopt, false)),
              "Failed to start recording: Failed to execute child process “ffmpeg” (No such file or directory). Is "
              "ffmpeg installed?");
    EXPECT_TRUE(r.state->fields.lock()->pending_region);
    EXPECT_EQ(r.files(), 0U);
    // No sound server: no WAV, no video, region back.
    r.fake.child_processes->fail_starts("");
    r.fake.audio_loopback->open_error = "Connection refused";
    EXPECT_EQ(nimbrel::test::error_of(begin_recording(*r.app, *r.state, std::nullopt, true)),
              "System audio unavailable: no sound server: Connection refused");
    EXPECT_TRUE(r.state->fields.lock()->pending_region);
    EXPECT_EQ(r.files(), 0U);
    EXPECT_TRUE(r.fake.child_processes->scripts().empty());
}

TEST(RecordingSession, RecordStopAndPreview) {
    Recorder r;
    r.stage();
    ASSERT_EQ(nimbrel::test::error_of(begin_recording(*r.app, *r.state, std::string("alsa_input.usb:1"), true)), std::nullopt);
    auto starts = r.fake.child_processes->starts();
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_EQ(starts[0].program, "ffmpeg");
    const Args& a = starts[0].args;
    const auto after = [&a](const char* option) {
        auto it = std::find(a.begin(), a.end(), option);
        return it == a.end() || it + 1 == a.end() ? std::string() : *(it + 1);
    };
    // Monitor origin added, size made even.
    EXPECT_EQ(after("-video_size"), "640x360");
    EXPECT_EQ(after("-i"), ":5+2020,50");
    EXPECT_NE(std::find(a.begin(), a.end(), "alsa_input.usb:1"), a.end());
    auto video = r.recordings() / "recording_20260101_000000.mp4";
    EXPECT_EQ(a.back(), video.string());
    EXPECT_TRUE(std::filesystem::exists(r.recordings() / "recording_20260101_000000_sys.wav"));
    EXPECT_TRUE(recording_active(*r.state));
    r.fake.clock->advance(std::chrono::milliseconds(75900));
    EXPECT_EQ(recording_status(*r.state, r.fake.clock->steady_now()).dump(), "[true,75]");

    // A cancel during a recording leaves it running.
    cancel_pending_recording(*r.app, *r.state);
    EXPECT_TRUE(recording_active(*r.state));

    testing::write_file(video, "frames");
    auto stopped = stop_recording(*r.app, *r.state);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, video);
    EXPECT_EQ(r.fake.child_processes->scripts()[0]->input, "q\n");
    EXPECT_EQ(testing::read_file(video), "muxed");
    EXPECT_FALSE(std::filesystem::exists(r.recordings() / "recording_20260101_000000_sys.wav"));
    EXPECT_EQ(r.overlay_stops, 1);
    EXPECT_EQ(**r.app->state().try_get<LastRecordingState>()->path.lock(), video);
    EXPECT_TRUE(r.app->windows().get(kVideoPreviewLabel));
    EXPECT_EQ(recording_status(*r.state, r.fake.clock->steady_now()).dump(), "[false,0]");
    EXPECT_EQ(nimbrel::test::error_of(stop_recording(*r.app, *r.state)), "No recording in progress");

    // The next recording in the same second gets a file of its own.
    r.stage();
    ASSERT_EQ(nimbrel::test::error_of(begin_recording(*r.app, *r.state, std::nullopt, false)), std::nullopt);
    EXPECT_EQ(r.fake.child_processes->starts()[1].args.back(),
              (r.recordings() / "recording_20260101_000000_2.mp4").string());
    EXPECT_EQ(testing::read_file(video), "muxed");
}

TEST(RecordingSession, AStartWhileAnotherRunsStopsOnlyTheOrphansFiles) {
    Recorder r;
    r.stage();
    ASSERT_EQ(nimbrel::test::error_of(begin_recording(*r.app, *r.state, std::nullopt, true)), std::nullopt);
    auto first_wav = r.recordings() / "recording_20260101_000000_sys.wav";
    EXPECT_TRUE(std::filesystem::exists(first_wav));
    r.stage();
    ASSERT_EQ(nimbrel::test::error_of(begin_recording(*r.app, *r.state, std::nullopt, true)), std::nullopt);
    auto scripts = r.fake.child_processes->scripts();
    ASSERT_EQ(scripts.size(), 2U);
    EXPECT_EQ(scripts[0]->input, "q\n");
    EXPECT_FALSE(std::filesystem::exists(first_wav));
    EXPECT_TRUE(std::filesystem::exists(r.recordings() / "recording_20260101_000000.mp4"));
    EXPECT_TRUE(std::filesystem::exists(r.recordings() / "recording_20260101_000000_2_sys.wav"));
    testing::write_file(r.recordings() / "recording_20260101_000000_2.mp4", "frames");
    EXPECT_TRUE(stop_recording(*r.app, *r.state));
}

TEST(RecordingSession, ARegionWithoutPixelsIsRefusedAtPrepare) {
    Recorder r;
    struct Case {
        RecordingRegion region;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {{10, 10, 0, 0}, "Nothing to record: the region is 0x0 pixels"},
        {{10, 10, 0, 300}, "Nothing to record: the region is 0x300 pixels"},
        {{10, 10, 300, 1}, "Nothing to record: the region is 300x1 pixels"},
        // One pixel is recorded at even sizes as none.
        {{10, 10, 1, 1}, "Nothing to record: the region is 1x1 pixels"},
        {{10, 10, 2, 2}, std::nullopt},
    };
    for (const auto& c : cases) {
        r.state->fields.lock()->pending_region.reset();
        r.frames_shown.clear();
        EXPECT_EQ(nimbrel::test::error_of(open_recording_controls(*r.app, *r.state, c.region)), c.refusal) << c.region.width;
        EXPECT_EQ(r.state->fields.lock()->pending_region.has_value(), !c.refusal) << c.region.width;
        EXPECT_EQ(r.frames_shown.size(), c.refusal ? 0U : 1U) << c.region.width;
    }
    // Nothing staged, nothing to start.
    r.state->fields.lock()->pending_region.reset();
    EXPECT_EQ(nimbrel::test::error_of(open_recording_controls(*r.app, *r.state, {0, 0, 0, 0})), "Nothing to record: the region is 0x0 pixels");
    EXPECT_EQ(nimbrel::test::error_of(begin_recording(*r.app, *r.state, std::nullopt, false)), "No pending recording region");
    EXPECT_TRUE(r.fake.child_processes->starts().empty());
}

// ffmpeg that left a file without a readable length (it could not grab the region, the disk
// filled): the stop fails with ffmpeg's last error line, or the file's defect when ffmpeg said
// nothing. Only that recording's files go; no preview opens; the control bar stays and hears why.
TEST(RecordingSession, AStopThatLeftNoPlayableVideoFails) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // what ffmpeg left (none: no file at all)
        std::string probe;                // what ffmpeg says of the file
        std::string ffmpeg_errors;
        int exit_status;
        std::string error;
    };
    const std::string unreadable = "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5581] moov atom not found\n/r/x.mp4: Invalid data found";
    const Case cases[] = {
        {"an empty file: ffmpeg could not grab", "",
         "", "[x11grab @ 0x55d0c4] Invalid video size 0x0\nError opening input files: Invalid argument\n", 1,
         "Recording failed: Error opening input files: Invalid argument"},
        {"the disk filled: no index written", "mdat...", unreadable,
         "av_interleaved_write_frame(): No space left on device\n"
         "[mp4 @ 0x7f31] Error writing trailer: No space left on device\r\n\n",
         1, "Recording failed: Error writing trailer: No space left on device"},
        {"the disk filled: the file named", "mdat...", unreadable,
         "Error closing file {video}: No space left on device\n", 1,
         "Recording failed: Error closing file recording_20260101_000000.mp4: No space left on device"},
        {"an empty file and no word from ffmpeg", "", "", "", 0, "Recording failed: the video file is empty"},
        {"no file at all", std::nullopt, "", "", 0, "Recording failed: the video file is missing"},
        {"unreadable, ffmpeg silent", "junk", unreadable, "", 0, "Recording failed: the video file cannot be read"},
        {"no length", "frames", "Duration: 00:00:00.00, start: 0", "", 0,
         "Recording failed: the video file has no length"},
    };
    for (const auto& c : cases) {
        Recorder r;
        auto& logs = testing::LogCapture::instance();
        logs.clear();
        std::vector<nlohmann::json> heard;
        r.app->events().listen(kRecordingStopFailedEvent, [&](const nlohmann::json& p) { heard.push_back(p); });
        const auto earlier = r.recordings() / "recording_20251231_235959.mp4";
        testing::write_file(earlier, "an earlier one");
        r.fake.processes->respond_with([&c](const std::string&, const Args& args) -> std::optional<platform::ProcessOutput> {
            if (args.size() == 3) return platform::ProcessOutput{1, "", c.probe};
            return platform::ProcessOutput{0, "", ""};
        });
        r.stage();
        ASSERT_EQ(nimbrel::test::error_of(begin_recording(*r.app, *r.state, std::nullopt, true)), std::nullopt) << c.name;
        const auto video = r.recordings() / "recording_20260101_000000.mp4";
        const auto wav = r.recordings() / "recording_20260101_000000_sys.wav";
        if (c.file) {
            testing::write_file(video, *c.file);
        } else {
            std::filesystem::remove(video);
        }
        auto script = r.fake.child_processes->scripts().at(0);
        {
            std::lock_guard g(script->mutex);
            script->error_output = c.ffmpeg_errors;
            if (auto at = script->error_output.find("{video}"); at != std::string::npos) {
                script->error_output.replace(at, 7, video.string());
            }
            script->status = c.exit_status;
        }
        auto bar = std::dynamic_pointer_cast<platform::fake::FakeWindow>(r.app->windows().get(kRecordingControlsLabel));
        ASSERT_TRUE(bar) << c.name;
        const int hidden_before = r.frames_hidden;

        auto stopped = stop_recording(*r.app, *r.state);
        EXPECT_FALSE(stopped) << c.name;
        EXPECT_EQ(nimbrel::test::error_of(stopped), c.error) << c.name;
        EXPECT_FALSE(std::filesystem::exists(video)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(wav)) << c.name;
        EXPECT_EQ(testing::read_file(earlier), "an earlier one") << c.name;
        EXPECT_FALSE(r.app->windows().get(kVideoPreviewLabel)) << c.name;
        EXPECT_FALSE(*r.app->state().try_get<LastRecordingState>()->path.lock()) << c.name;
        EXPECT_FALSE(bar->closed()) << c.name;
        EXPECT_GT(r.frames_hidden, hidden_before) << c.name;
        EXPECT_FALSE(recording_active(*r.state)) << c.name;
        ASSERT_EQ(heard.size(), 1U) << c.name;
        EXPECT_EQ(heard[0], (nlohmann::json{{"message", c.error}})) << c.name;
        bool logged = false;
        for (const auto& rec : logs.records()) {
            logged = logged || (rec.level == framework::log::Level::Error && rec.message.find(c.error) != std::string::npos);
        }
        EXPECT_TRUE(logged) << c.name;
        // The bar's page dismisses it once the user has read the error.
        EXPECT_EQ(nimbrel::test::error_of(dismiss_recording_controls(*r.app, *r.state)), std::nullopt) << c.name;
        EXPECT_TRUE(bar->closed()) << c.name;
    }
}

// A video with a readable length is the recording whatever ffmpeg's exit said (logged), and a
// system-audio mux that fails leaves it as ffmpeg wrote it.
TEST(RecordingSession, AReadableVideoIsKeptDespiteAFailedExitOrMux) {
    Recorder r;
    auto& logs = testing::LogCapture::instance();
    logs.clear();
    r.fake.processes->respond_with([](const std::string&, const Args& args) -> std::optional<platform::ProcessOutput> {
        if (args.size() == 3) return platform::ProcessOutput{1, "", "Duration: 00:00:04.20, start: 0"};
        return platform::ProcessOutput{1, "", "Conversion failed!"};
    });
    r.stage();
    ASSERT_EQ(nimbrel::test::error_of(begin_recording(*r.app, *r.state, std::nullopt, true)), std::nullopt);
    const auto video = r.recordings() / "recording_20260101_000000.mp4";
    testing::write_file(video, "frames");
    auto script = r.fake.child_processes->scripts().at(0);
    {
        std::lock_guard g(script->mutex);
        script->exit_on_quit = false;  // it does not end on "q": killed after the grace time
        script->error_output = "[x11grab @ 0x1] Stream discontinuity\n";
    }
    auto stopped = stop_recording(*r.app, *r.state);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(testing::read_file(video), "frames");
    EXPECT_FALSE(std::filesystem::exists(r.recordings() / "recording_20260101_000000_sys.wav"));
    EXPECT_TRUE(r.app->windows().get(kVideoPreviewLabel));
    std::vector<std::string> warnings;
    for (const auto& rec : logs.records()) {
        if (rec.level == framework::log::Level::Warn) warnings.push_back(rec.message);
    }
    EXPECT_THAT(warnings, ::testing::Contains(::testing::HasSubstr(
                              "[Recording] ffmpeg ended with status 137 (Stream discontinuity); the recording is kept")));
    EXPECT_THAT(warnings, ::testing::Contains(::testing::HasSubstr("[Recording] System audio mux failed: mux exited")));
}

// The control bar's own Stop: its window is hidden, not destroyed, so that the page still gets
// the answer; the page then closes it. While a recording runs it cannot be dismissed.
TEST(RecordingSession, TheBarsOwnStopHidesItsWindowForThePageToClose) {
    Recorder r;
    auto bar = r.record("recording_20260101_000000.mp4");
    ASSERT_TRUE(bar);
    EXPECT_EQ(nimbrel::test::error_of(dismiss_recording_controls(*r.app, *r.state)), "A recording is in progress: stop it first");
    EXPECT_FALSE(bar->closed());
    auto stopped = stop_recording(*r.app, *r.state, StopAsker::ControlBar);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(bar->closed());
    EXPECT_EQ(bar->is_visible(), false);
    EXPECT_EQ(nimbrel::test::error_of(dismiss_recording_controls(*r.app, *r.state)), std::nullopt);
    EXPECT_TRUE(bar->closed());

    // A page that never closes its hidden bar: the window goes a few seconds later anyway.
    auto hung = r.record("recording_20260101_000000_2.mp4");
    ASSERT_TRUE(hung);
    ASSERT_TRUE(stop_recording(*r.app, *r.state, StopAsker::ControlBar));
    r.fake.main_loop->drain();
    EXPECT_FALSE(hung->closed());
    r.fake.clock->advance(std::chrono::seconds(5));
    r.fake.main_loop->drain();
    EXPECT_TRUE(hung->closed());

    // Stopped another way (the hotkey, another page), the bar closes at once.
    auto other = r.record("recording_20260101_000000_3.mp4");
    ASSERT_TRUE(other);
    ASSERT_TRUE(stop_recording(*r.app, *r.state));
    EXPECT_TRUE(other->closed());
}

}  // namespace
}  // namespace nimbrel::capture

namespace nimbrel::capture {
namespace {

TEST(OverlaySwitch, TooSmallRegionsAreRefused) {
    EXPECT_EQ(test::error_of(check_selection_large_enough(10, 200)), "Selection too small to capture: 10x200");
    EXPECT_EQ(test::error_of(check_selection_large_enough(200, 0)), "Selection too small to capture: 200x0");
    EXPECT_EQ(test::error_of(check_selection_large_enough(11, 11)), std::nullopt);
}

TEST(OverlaySwitch, AFailedSwitchRestoresTheOverlayOnTheRegion) {
    Recorder r;
    std::vector<nlohmann::json> restored;
    r.app->events().listen("screenshot-overlay-restore-edit", [&](const nlohmann::json& p) { restored.push_back(p); });
    restore_screenshot_overlay(*r.app, 5, 6, 70, 80);
    ASSERT_EQ(restored.size(), 1U);
    EXPECT_EQ(restored[0].dump(), "[5,6,70,80]");
}

}  // namespace
}  // namespace nimbrel::capture
