#include "capture/recording/ffmpeg_location.hpp"

#include "framework/deep_link_registration.hpp"
#include <fmt/format.h>

#include "capture/recording/recording_log.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {

std::string find_ffmpeg(const std::optional<std::filesystem::path>& executable) {
    if (executable && executable->has_parent_path()) {
        auto beside = executable->parent_path() / "ffmpeg";
        std::error_code ec;
        // Anything at that path counts, as a bundle may place a link there.
        if (std::filesystem::symlink_status(beside, ec).type() != std::filesystem::file_type::not_found && !ec) {
            framework::log::info(kRecordingLog, fmt::format("[Recording] Using bundled ffmpeg: {}", beside.string()));
            return beside.string();
        }
    }
    framework::log::info(kRecordingLog, "[Recording] Using system PATH ffmpeg (fallback)");
    return "ffmpeg";
}

std::string find_ffmpeg() { return find_ffmpeg(framework::current_executable()); }

}  // namespace nimbrel::capture
