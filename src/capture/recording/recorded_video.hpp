#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/processes.hpp"

namespace nimbrel::capture {

// What decides a stopped recording: the file ffmpeg left, not how ffmpeg ended. A video with a
// readable length above zero is a recording; anything else is what is wrong with the file.
struct RecordedVideo {
    std::optional<double> seconds;
    std::string defect;
};
RecordedVideo check_recorded_video(platform::Processes& processes, const std::string& ffmpeg,
                                   const std::filesystem::path& video);

// The last line of ffmpeg's error output that says something, without the "[muxer @ 0x…] "
// that names where it came from, on one line and cut to a readable length; none when ffmpeg
// wrote nothing.
std::optional<std::string> last_ffmpeg_error(std::string_view error_output);

// A failed recording's text: ffmpeg's last error line when it wrote one (the video's full path in
// it shortened to its file name), else the file's defect.
std::string recording_failure_text(std::string_view error_output, const std::string& defect,
                                   const std::filesystem::path& video);

}  // namespace nimbrel::capture
