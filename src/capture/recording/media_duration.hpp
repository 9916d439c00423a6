#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/processes.hpp"

namespace nimbrel::capture {

// The length ffmpeg prints for its input ("Duration: 00:00:10.25, start: ..."), in seconds; none
// when the text has no "Duration: " or its value is not h:m:s numbers.
std::optional<double> parse_ffmpeg_duration(std::string_view ffmpeg_output);

// What "ffmpeg -hide_banner -i <file>" says of a file's length: whether ffmpeg could be started,
// and the duration it printed (none for a file it cannot read).
struct MediaProbe {
    bool started = false;
    std::optional<double> seconds;
};
MediaProbe probe_media_duration(platform::Processes& processes, const std::string& ffmpeg,
                                const std::filesystem::path& file);

// The length of a WAV file from its 44-byte header: data size / block align / sample rate. None
// when the file cannot be read or the header is not one (tags, zero rate or block align).
std::optional<double> wav_duration(const std::filesystem::path& wav);

}  // namespace nimbrel::capture
