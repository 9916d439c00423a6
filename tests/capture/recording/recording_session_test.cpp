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
#include "test_support.hpp"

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
        state->hooks.show_frame = [this](framework::App&, const CursorScreen&, const CaptureRegion& r) {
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
        CursorScreen s;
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
    void stage() { ASSERT_EQ(open_recording_controls(*app, *state, {100, 50, 641, 361}), std::nullopt); }
};

TEST(RecordingSession, StagingShowsTheFrameAndTheBarOffTheRegion) {
    Recorder r;
    ASSERT_EQ(open_recording_controls(*r.app, *r.state, {700, 50, 641, 361}), std::nullopt);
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
    EXPECT_EQ(begin_recording(*r.app, *r.state, std::nullopt, false), "No pending recording region");
    r.stage();
    // Only a listed source; the region stays staged.
    EXPECT_EQ(begin_recording(*r.app, *r.state, std::string("alsa_output.x.monitor"), false),
              "Invalid audio device name: alsa_output.x.monitor");
    EXPECT_TRUE(r.state->fields.lock()->pending_region);
    // ffmpeg missing: the reserved file goes, the region comes back.
    r.fake.child_processes->fail_starts("Failed to execute child process “ffmpeg” (No such file or directory)");
    EXPECT_EQ(begin_recording(*r.app, *r.state, std::nullopt, false),
              "Failed to start recording: Failed to execute child process “ffmpeg” (No such file or directory). Is "
              "ffmpeg installed?");
    EXPECT_TRUE(r.state->fields.lock()->pending_region);
    EXPECT_EQ(r.files(), 0U);
    // No sound server: no WAV, no video, region back.
    r.fake.child_processes->fail_starts("");
    r.fake.audio_loopback->open_error = "Connection refused";
    EXPECT_EQ(begin_recording(*r.app, *r.state, std::nullopt, true),
              "System audio unavailable: no sound server: Connection refused");
    EXPECT_TRUE(r.state->fields.lock()->pending_region);
    EXPECT_EQ(r.files(), 0U);
    EXPECT_TRUE(r.fake.child_processes->scripts().empty());
}

TEST(RecordingSession, RecordStopAndPreview) {
    Recorder r;
    r.stage();
    ASSERT_EQ(begin_recording(*r.app, *r.state, std::string("alsa_input.usb:1"), true), std::nullopt);
    auto starts = r.fake.child_processes->starts();
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_EQ(starts[0].program, "ffmpeg");
    const Args& a = starts[0].args;
    // Monitor origin added, size made even.
    EXPECT_EQ(a[5], "640x360");
    EXPECT_EQ(a[7], ":5+2020,50");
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

    auto stopped = stop_recording(*r.app, *r.state);
    ASSERT_TRUE(stopped.path) << stopped.error;
    EXPECT_EQ(*stopped.path, video);
    EXPECT_EQ(r.fake.child_processes->scripts()[0]->input, "q\n");
    EXPECT_EQ(testing::read_file(video), "muxed");
    EXPECT_FALSE(std::filesystem::exists(r.recordings() / "recording_20260101_000000_sys.wav"));
    EXPECT_EQ(r.overlay_stops, 1);
    EXPECT_EQ(**r.app->state().try_get<LastRecordingState>()->path.lock(), video);
    EXPECT_TRUE(r.app->windows().get(kVideoPreviewLabel));
    EXPECT_EQ(recording_status(*r.state, r.fake.clock->steady_now()).dump(), "[false,0]");
    EXPECT_EQ(stop_recording(*r.app, *r.state).error, "No recording in progress");

    // The next recording in the same second gets a file of its own.
    r.stage();
    ASSERT_EQ(begin_recording(*r.app, *r.state, std::nullopt, false), std::nullopt);
    EXPECT_EQ(r.fake.child_processes->starts()[1].args.back(),
              (r.recordings() / "recording_20260101_000000_2.mp4").string());
    EXPECT_EQ(testing::read_file(video), "muxed");
}

TEST(RecordingSession, AStartWhileAnotherRunsStopsOnlyTheOrphansFiles) {
    Recorder r;
    r.stage();
    ASSERT_EQ(begin_recording(*r.app, *r.state, std::nullopt, true), std::nullopt);
    auto first_wav = r.recordings() / "recording_20260101_000000_sys.wav";
    EXPECT_TRUE(std::filesystem::exists(first_wav));
    r.stage();
    ASSERT_EQ(begin_recording(*r.app, *r.state, std::nullopt, true), std::nullopt);
    auto scripts = r.fake.child_processes->scripts();
    ASSERT_EQ(scripts.size(), 2U);
    EXPECT_EQ(scripts[0]->input, "q\n");
    EXPECT_FALSE(std::filesystem::exists(first_wav));
    EXPECT_TRUE(std::filesystem::exists(r.recordings() / "recording_20260101_000000.mp4"));
    EXPECT_TRUE(std::filesystem::exists(r.recordings() / "recording_20260101_000000_2_sys.wav"));
    EXPECT_TRUE(stop_recording(*r.app, *r.state).path);
}

}  // namespace
}  // namespace nimbrel::capture

namespace nimbrel::capture {
namespace {

TEST(OverlaySwitch, TooSmallRegionsAreRefused) {
    EXPECT_EQ(selection_too_small(10, 200), "Selection too small to capture: 10x200");
    EXPECT_EQ(selection_too_small(200, 0), "Selection too small to capture: 200x0");
    EXPECT_EQ(selection_too_small(11, 11), std::nullopt);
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
