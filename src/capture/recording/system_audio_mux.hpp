#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/processes.hpp"

namespace nimbrel::capture {

// The seconds of the WAV's start that are skipped so that the rest is as long as the video (the
// capture starts before ffmpeg does); never negative.
double system_audio_trim(double wav_secs, double video_secs);

// The mux's arguments: the video's picture copied, the WAV after the trim as the only sound, or
// mixed (without volume normalisation, as long as the microphone track) with the microphone track.
std::vector<std::string> mux_args(const std::string& video, const std::string& wav, double trim, bool microphone_used,
                                  const std::string& output);

// "mux exited with <status>: <last five stderr lines, last first, joined by " | ">".
std::string mux_failure_text(int exit_code, const std::string& stderr_text);

// Merges the system-audio WAV into the recorded MP4 (replacing it through a ".mux.mp4" beside it).
// Blocking. The video's length is read with ffmpeg unless the caller has just read it
// (`video_secs`). The error text on failure; the MP4 is then left as ffmpeg wrote it. The WAV is
// never deleted here.
base::Result<void> mux_system_audio(platform::Processes& processes, const std::string& ffmpeg,
                                    const std::filesystem::path& video, const std::filesystem::path& wav,
                                    bool microphone_used, std::optional<double> video_secs = std::nullopt);

}  // namespace nimbrel::capture
