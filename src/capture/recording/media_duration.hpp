#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace nimbrel::capture {

// The length ffmpeg prints for its input ("Duration: 00:00:10.25, start: ..."), in seconds; none
// when the text has no "Duration: " or its value is not h:m:s numbers.
std::optional<double> parse_ffmpeg_duration(std::string_view ffmpeg_output);

// The length of a WAV file from its 44-byte header: data size / block align / sample rate. None
// when the file cannot be read or the header is not one (tags, zero rate or block align).
std::optional<double> wav_duration(const std::filesystem::path& wav);

}  // namespace nimbrel::capture
