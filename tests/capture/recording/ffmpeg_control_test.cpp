#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

#include "capture/recording/audio_devices.hpp"
#include "capture/recording/ffmpeg_args.hpp"
#include "capture/recording/ffmpeg_location.hpp"
#include "capture/recording/ffmpeg_stop.hpp"
#include "capture/recording/media_duration.hpp"
#include "capture/recording/system_audio_mux.hpp"
#include "capture/recording/wav_writer.hpp"
#include "platform/fake/fake_child_processes.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_processes.hpp"
#include "test_support.hpp"
#include "support/result_text.hpp"

namespace nimbrel::capture {
namespace {

using Args = std::vector<std::string>;

std::string fmt_trim(double t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", t);
    return buf;
}

TEST(FfmpegArgs, GoldenCommandLines) {
    const Args video = {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-pix_fmt", "yuv420p"};
    struct Case {
        const char* name;
        GrabRegion region;
        std::optional<std::string> mic;
        Args expected;
    };
    auto join = [](std::initializer_list<Args> parts) {
        Args all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Case cases[] = {
        {"odd size rounded down, no microphone",
         {100, 50, 1001, 601},
         std::nullopt,
         join({{"-hide_banner", "-nostats", "-loglevel", "error", "-f", "x11grab", "-framerate", "30", "-video_size", "1000x600", "-i", ":7+100,50"},
               video,
               {"-movflags", "+faststart", "-y", "/r/out.mp4"}})},
        {"one pixel gives 0x0",
         {0, 0, 1, 1},
         std::nullopt,
         join({{"-hide_banner", "-nostats", "-loglevel", "error", "-f", "x11grab", "-framerate", "30", "-video_size", "0x0", "-i", ":7+0,0"},
               video,
               {"-movflags", "+faststart", "-y", "/r/out.mp4"}})},
        {"microphone with a colon in its source name",
         {2020, 50, 640, 360},
         std::string("alsa_input.usb-Mic:1.analog-stereo"),
         join({{"-hide_banner", "-nostats", "-loglevel", "error", "-f", "x11grab", "-framerate", "30", "-video_size", "640x360", "-i", ":7+2020,50"},
               {"-thread_queue_size", "1024", "-f", "pulse", "-i", "alsa_input.usb-Mic:1.analog-stereo"},
               video,
               {"-c:a", "aac", "-b:a", "128k"},
               {"-movflags", "+faststart", "-y", "/r/out.mp4"}})},
    };
    for (const auto& c : cases) {
        auto cmd = build_ffmpeg_args("/opt/ffmpeg", ":7", c.region, c.mic, "/r/out.mp4");
        EXPECT_EQ(cmd.program, "/opt/ffmpeg") << c.name;
        EXPECT_EQ(cmd.args, c.expected) << c.name;
    }
}

TEST(FfmpegArgs, RegionKeptInsideTheScreenAndEven) {
    const platform::ScreenRect screen{0, 0, 3840, 1080};
    struct Case {
        GrabRegion in;
        GrabRegion out;
    };
    const Case cases[] = {
        // A region on the second monitor (origin 1920,0): offsets added by the caller, kept.
        {{2020, 50, 640, 360}, {2020, 50, 640, 360}},
        {{0, 0, 1001, 601}, {0, 0, 1000, 600}},
        // Reaching past the right and bottom edges: moved back in.
        {{3500, 1000, 501, 201}, {3339, 879, 500, 200}},
        // Negative origin (never on X11, but a stale monitor list could give one).
        {{-20, -5, 100, 100}, {0, 0, 100, 100}},
        // Larger than the screen: shrunk to it.
        {{0, 0, 5000, 2000}, {0, 0, 3840, 1080}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_grab_region(c.in, screen), c.out) << c.in.x << "," << c.in.y << " " << c.in.width;
    }
    EXPECT_EQ(fit_grab_region({5, 7, 11, 13}, std::nullopt), (GrabRegion{5, 7, 10, 12}));
}

TEST(FfmpegLocation, BesideTheExecutableThenPath) {
    testing::TempDir dir;
    EXPECT_EQ(find_ffmpeg(dir / "nimbrel"), "ffmpeg");
    EXPECT_EQ(find_ffmpeg(std::nullopt), "ffmpeg");
    dir.write("ffmpeg", "#!/bin/sh\n");
    EXPECT_EQ(find_ffmpeg(dir / "nimbrel"), (dir / "ffmpeg").string());
}

TEST(FfmpegStop, QuitThenPollThenKill) {
    platform::fake::FakeClock clock;
    // Ends on "q\n": one write, one poll, no kill.
    {
        auto script = std::make_shared<platform::fake::FakeChildScript>();
        platform::fake::FakeChildProcess child(script);
        auto r = stop_ffmpeg_process(child, clock);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(script->input, "q\n");
        EXPECT_TRUE(script->input_closed);
        EXPECT_FALSE(script->killed);
        EXPECT_EQ(script->polls, 1);
    }
    // Already ended: the write fails silently and the first poll returns its status.
    {
        auto script = std::make_shared<platform::fake::FakeChildScript>();
        script->input_broken = true;
        script->exited = true;
        script->status = 3;
        platform::fake::FakeChildProcess child(script);
        auto r = stop_ffmpeg_process(child, clock);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(script->polls, 1);
        EXPECT_FALSE(script->killed);
    }
    // Hung: killed once 5 s have passed, polled every 100 ms until then.
    {
        auto script = std::make_shared<platform::fake::FakeChildScript>();
        script->exit_on_quit = false;
        platform::fake::FakeChildProcess child(script);
        auto before = clock.steady_now();
        auto r = stop_ffmpeg_process(child, clock);
        EXPECT_TRUE(script->killed);
        EXPECT_TRUE(r.exited);
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - before);
        EXPECT_EQ(waited, std::chrono::milliseconds(5000));
        EXPECT_EQ(script->polls, 51);
    }
}

TEST(MediaDuration, FfmpegDurationTable) {
    struct Case {
        const char* text;
        std::optional<double> secs;
    };
    const Case cases[] = {
        {"Input #0, mov,mp4\n  Duration: 00:00:10.25, start: 0.000000, bitrate: 90 kb/s\n", 10.25},
        {"  Duration: 01:02:03.50\n", 3723.5},
        {"Duration: 00:00:03.00,", 3.0},
        {"  Duration: N/A, start: 0.0", std::nullopt},
        {"  Duration: 00:10\n", std::nullopt},
        {"no such line", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = parse_ffmpeg_duration(c.text);
        ASSERT_EQ(v.has_value(), c.secs.has_value()) << c.text;
        if (v) {
            EXPECT_DOUBLE_EQ(*v, *c.secs) << c.text;
        }
    }
}

TEST(SystemAudioMux, TrimAndArguments) {
    EXPECT_EQ(fmt_trim(system_audio_trim(12.5, 10.25)), "2.250");
    EXPECT_EQ(fmt_trim(system_audio_trim(3.0, 10.0)), "0.000");

    auto alone = mux_args("/v.mp4", "/v_sys.wav", 0.0, false, "/v.mp4.mux.mp4");
    EXPECT_EQ(alone, (Args{"-i", "/v.mp4", "-ss", "0.000", "-i", "/v_sys.wav", "-map", "0:v", "-map", "1:a", "-c:v",
                           "copy", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-y",
                           "/v.mp4.mux.mp4"}));
    auto mixed = mux_args("/v.mp4", "/v_sys.wav", 2.25, true, "/o");
    EXPECT_EQ(mixed, (Args{"-i", "/v.mp4", "-ss", "2.250", "-i", "/v_sys.wav", "-filter_complex",
                           "[0:a][1:a]amix=inputs=2:duration=first:dropout_transition=0:normalize=0[aout]", "-map",
                           "0:v", "-map", "[aout]", "-c:v", "copy", "-c:a", "aac", "-b:a", "128k", "-movflags",
                           "+faststart", "-y", "/o"}));
}

TEST(SystemAudioMux, FailureTextHasTheLastFiveLinesLastFirst) {
    EXPECT_EQ(mux_failure_text(1, "a\nb\r\nc\nd\ne\nf\ng"), "mux exited with exit code: 1: g | f | e | d | c");
    EXPECT_EQ(mux_failure_text(-1, "only\n"), "mux exited with killed by a signal:  | only");
}

// A WAV of the given seconds (16-bit stereo, 48 kHz), written through the writer itself.
std::filesystem::path make_wav(const testing::TempDir& dir, double seconds) {
    auto path = dir / "r_sys.wav";
    auto created = WavWriter::create(path, 48000, 2);
    EXPECT_TRUE(created) << created.error();
    if (!created) return path;
    auto w = std::move(*created);
    EXPECT_FALSE(nimbrel::test::error_of(w->pad_silence_to(seconds)));
    EXPECT_FALSE(nimbrel::test::error_of(w->finalize()));
    return path;
}

TEST(SystemAudioMux, RunsProbeThenMuxAndReplacesTheVideo) {
    testing::TempDir dir;
    auto video = dir.write("r.mp4", "video");
    auto wav = make_wav(dir, 12.5);
    platform::fake::FakeProcesses processes;
    processes.respond_with([&](const std::string&, const Args& args) -> std::optional<platform::ProcessOutput> {
        if (args.size() == 3) return platform::ProcessOutput{1, "", "  Duration: 00:00:10.25, start: 0\n"};
        testing::write_file(args.back(), "muxed");
        return platform::ProcessOutput{0, "", ""};
    });
    EXPECT_EQ(nimbrel::test::error_of(mux_system_audio(processes, "ffmpeg", video, wav, false)), std::nullopt);
    auto calls = processes.calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[1].args[3], "2.250");
    EXPECT_EQ(testing::read_file(video), "muxed");
    EXPECT_FALSE(std::filesystem::exists(video.string() + ".mux.mp4"));
    EXPECT_TRUE(std::filesystem::exists(wav));  // the caller deletes it
}

TEST(SystemAudioMux, FailuresLeaveTheVideo) {
    testing::TempDir dir;
    auto video = dir.write("r.mp4", "video");
    auto wav = make_wav(dir, 1);
    auto bad_wav = dir.write("bad.wav", std::string(44, 'x'));
    struct Case {
        const char* name;
        std::filesystem::path wav;
        std::optional<platform::ProcessOutput> probe;
        std::optional<platform::ProcessOutput> mux;
        std::string error;
    };
    const Case cases[] = {
        {"bad header", bad_wav, {}, {}, "could not read WAV duration"},
        {"no file", dir / "none.wav", {}, {}, "could not read WAV duration"},
        {"probe cannot start", wav, std::nullopt, {}, "probe failed: ffmpeg could not be started"},
        {"no duration", wav, platform::ProcessOutput{1, "", "garbage"}, {}, "could not read video duration"},
        {"mux cannot start", wav, platform::ProcessOutput{1, "", "Duration: 00:00:01.00,"}, std::nullopt,
         "mux spawn failed: ffmpeg could not be started"},
        {"mux fails", wav, platform::ProcessOutput{1, "", "Duration: 00:00:01.00,"},
         platform::ProcessOutput{1, "", "x\nInvalid data\n"}, "mux exited with exit code: 1:  | Invalid data | x"},
    };
    for (const auto& c : cases) {
        platform::fake::FakeProcesses processes;
        processes.respond_with([&](const std::string&, const Args& args) -> std::optional<platform::ProcessOutput> {
            if (args.size() == 3) return c.probe;
            if (c.mux && c.mux->exit_code != 0) testing::write_file(args.back(), "partial");
            return c.mux;
        });
        EXPECT_EQ(nimbrel::test::error_of(mux_system_audio(processes, "ffmpeg", video, c.wav, true)), c.error) << c.name;
        EXPECT_EQ(testing::read_file(video), "video") << c.name;
        EXPECT_FALSE(std::filesystem::exists(video.string() + ".mux.mp4")) << c.name;
    }
}

TEST(AudioDevices, PulseSourcesWithoutMonitors) {
    const std::string pactl = R"([
      {"index":0,"name":"nimbrel_null.monitor","description":"Monitor of Null Output","monitor_source":"nimbrel_null"},
      {"index":1,"name":"nimbrel_sine","description":"Sine source at 440 Hz","monitor_source":""},
      {"index":2,"name":"alsa_input.pci-0000:00:1f.3.analog-stereo","description":"Built-in Audio","monitor_source":"n/a"},
      {"index":3,"name":"alsa_output.x.monitor","description":"Monitor of X"},
      {"index":4,"name":"bluez_source.AA","description":""},
      {"index":5,"description":"nameless"}
    ])";
    EXPECT_EQ(parse_pulse_sources(pactl),
              (std::vector<AudioDevice>{{"nimbrel_sine", "Sine source at 440 Hz"},
                                        {"alsa_input.pci-0000:00:1f.3.analog-stereo", "Built-in Audio"},
                                        {"bluez_source.AA", "bluez_source.AA"}}));
    EXPECT_TRUE(parse_pulse_sources("not json").empty());
    EXPECT_TRUE(parse_pulse_sources("{}").empty());
    EXPECT_EQ(audio_device_json({"a", "b"}).dump(), R"({"id":"a","name":"b"})");

    platform::fake::FakeProcesses processes;
    processes.respond_with([&](const std::string& program, const Args& args) -> std::optional<platform::ProcessOutput> {
        EXPECT_EQ(program, "pactl");
        EXPECT_EQ(args, (Args{"--format=json", "list", "sources"}));
        return platform::ProcessOutput{0, pactl, ""};
    });
    EXPECT_EQ(list_audio_devices(processes).size(), 3U);
    processes.respond_with([](const std::string&, const Args&) { return std::optional<platform::ProcessOutput>(); });
    EXPECT_TRUE(list_audio_devices(processes).empty());
}

}  // namespace
}  // namespace nimbrel::capture
