#include "capture/recording/system_audio_mux.hpp"

#include <fmt/format.h>

#include "capture/recording/media_duration.hpp"
#include "capture/recording/recording_log.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {
namespace {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        auto line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

}  // namespace

double system_audio_trim(double wav_secs, double video_secs) {
    auto trim = wav_secs - video_secs;
    return trim > 0 ? trim : 0.0;
}

std::vector<std::string> mux_args(const std::string& video, const std::string& wav, double trim, bool microphone_used,
                                  const std::string& output) {
    std::vector<std::string> a = {"-i", video, "-ss", fmt::format("{:.3f}", trim), "-i", wav};
    if (microphone_used) {
        a.insert(a.end(), {"-filter_complex",
                           "[0:a][1:a]amix=inputs=2:duration=first:dropout_transition=0:normalize=0[aout]", "-map",
                           "0:v", "-map", "[aout]"});
    } else {
        a.insert(a.end(), {"-map", "0:v", "-map", "1:a"});
    }
    a.insert(a.end(), {"-c:v", "copy", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-y", output});
    return a;
}

std::string mux_failure_text(int exit_code, const std::string& stderr_text) {
    auto lines = split_lines(stderr_text);
    std::string joined;
    int taken = 0;
    for (auto it = lines.rbegin(); it != lines.rend() && taken < 5; ++it, ++taken) {
        if (taken > 0) joined += " | ";
        joined += *it;
    }
    // The launcher reports a child ended by a signal as -1.
    auto status = exit_code < 0 ? std::string("killed by a signal") : fmt::format("exit code: {}", exit_code);
    return fmt::format("mux exited with {}: {}", status, joined);
}

base::Result<void> mux_system_audio(platform::Processes& processes, const std::string& ffmpeg,
                                    const std::filesystem::path& video, const std::filesystem::path& wav,
                                    bool microphone_used, std::optional<double> video_secs) {
    auto wav_secs = wav_duration(wav);
    if (!wav_secs) return base::failure("could not read WAV duration");
    if (!video_secs) {
        const auto probe = probe_media_duration(processes, ffmpeg, video);
        if (!probe.started) return base::failure("probe failed: " + ffmpeg + " could not be started");
        video_secs = probe.seconds;
    }
    if (!video_secs) return base::failure("could not read video duration");
    const double trim = system_audio_trim(*wav_secs, *video_secs);
    const std::string temp = video.string() + ".mux.mp4";
    auto run = processes.run(ffmpeg, mux_args(video.string(), wav.string(), trim, microphone_used, temp));
    if (!run) return base::failure("mux spawn failed: " + ffmpeg + " could not be started");
    std::error_code ec;
    if (run->exit_code != 0) {
        std::filesystem::remove(temp, ec);
        return base::failure(mux_failure_text(run->exit_code, run->err));
    }
    std::filesystem::rename(temp, video, ec);
    if (ec) return base::failure("mux rename failed: " + ec.message());
    framework::log::info(kRecordingLog, fmt::format("[Recording] System audio muxed (wav {:.2f}s, video {:.2f}s, trim {:.3f}s, mic {})",
                                         *wav_secs, *video_secs, trim, microphone_used));
    return {};
}

}  // namespace nimbrel::capture
