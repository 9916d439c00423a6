#include "capture/recording/recorded_video.hpp"

#include <sys/stat.h>

#include "base/sanitize.hpp"
#include "capture/recording/media_duration.hpp"

namespace nimbrel::capture {
namespace {

constexpr std::size_t kErrorLineBytes = 300;

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\f\v") == std::string_view::npos; }

}  // namespace

RecordedVideo check_recorded_video(platform::Processes& processes, const std::string& ffmpeg,
                                   const std::filesystem::path& video) {
    struct stat st {};
    if (::stat(video.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {std::nullopt, "the video file is missing"};
    if (st.st_size == 0) return {std::nullopt, "the video file is empty"};
    const auto probe = probe_media_duration(processes, ffmpeg, video);
    if (!probe.started) return {std::nullopt, "ffmpeg could not be started to read the video file"};
    if (!probe.seconds) return {std::nullopt, "the video file cannot be read"};
    if (!(*probe.seconds > 0)) return {std::nullopt, "the video file has no length"};
    return {probe.seconds, {}};
}

std::optional<std::string> last_ffmpeg_error(std::string_view text) {
    while (!text.empty()) {
        const auto end = text.find_last_not_of("\r\n");
        if (end == std::string_view::npos) return std::nullopt;
        text = text.substr(0, end + 1);
        const auto start = text.find_last_of("\r\n");
        std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
        text = start == std::string_view::npos ? std::string_view() : text.substr(0, start);
        if (blank(line)) continue;
        if (line.front() == '[') {
            const auto close = line.find("] ");
            if (close != std::string_view::npos && line.substr(0, close).find(" @ 0x") != std::string_view::npos) {
                line.remove_prefix(close + 2);
            }
        }
        if (blank(line)) continue;
        return base::sanitize_single_line(line, kErrorLineBytes);
    }
    return std::nullopt;
}

std::string recording_failure_text(std::string_view error_output, const std::string& defect,
                                   const std::filesystem::path& video) {
    std::string errors(error_output);
    const std::string full = video.string();
    const std::string name = video.filename().string();
    if (!full.empty() && full != name) {
        for (auto at = errors.find(full); at != std::string::npos; at = errors.find(full, at + name.size())) {
            errors.replace(at, full.size(), name);
        }
    }
    return "Recording failed: " + last_ffmpeg_error(errors).value_or(defect);
}

}  // namespace nimbrel::capture
