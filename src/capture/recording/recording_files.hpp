#pragma once
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/environment.hpp"

namespace nimbrel::capture {

// <roaming data folder>/recordings; none when the data folder cannot be resolved.
std::optional<std::filesystem::path> recordings_folder(const platform::Environment& env);

// The files of one recording: the video and the temporary system-audio WAV beside it.
struct RecordingFiles {
    std::filesystem::path video;
    std::filesystem::path wav;
};

// Creates the folder (with its parents) and reserves "recording_<%Y%m%d_%H%M%S>.mp4" by creating
// it exclusively; when that name is taken (a second recording in the same second) the next free
// "recording_<stamp>_<n>.mp4" from n = 2 on. The WAV takes the video's name with "_sys.wav".
// Never replaces an earlier recording. The system's error text on failure.
base::Result<RecordingFiles> reserve_recording_files(const std::filesystem::path& folder, const std::tm& local_time);

}  // namespace nimbrel::capture
