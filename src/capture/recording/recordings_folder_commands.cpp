#include "capture/recording/recordings_folder_commands.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "capture/recording/recording_files.hpp"
#include "capture/recording/recording_log.hpp"
#include "capture/recording/recording_session.hpp"
#include "capture/recording/recording_stream.hpp"
#include "clipboard/paste.hpp"
#include "framework/app.hpp"
#include "framework/command_context.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {
namespace {

std::filesystem::path recordings_or_throw(framework::App& app) {
    auto folder = recordings_folder(*app.platform().env);
    if (!folder) throw framework::CommandError("data dir: no home folder");
    return *folder;
}

}  // namespace

base::Result<std::filesystem::path> check_recording_path(const std::filesystem::path& recordings,
                                                         const std::string& path) {
    std::error_code ec;
    auto root = std::filesystem::canonical(recordings, ec);
    if (ec) return base::failure("recordings dir: " + ec.message());
    auto real = std::filesystem::canonical(path, ec);
    if (ec) return base::failure(fmt::format("invalid path '{}': {}", path, ec.message()));
    auto r = root.begin();
    auto p = real.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == real.end() || *p != *r) return base::failure("path is outside the recordings directory");
    }
    if (real.extension() != ".mp4") return base::failure("only .mp4 files are allowed");
    return real;
}

std::string cache_size_text(std::uint64_t t) {
    if (t <= 1024) return fmt::format("{} bytes", t);
    if (t <= 1048576) return fmt::format("{} KB", static_cast<std::uint64_t>(std::nearbyint(static_cast<double>(t) / 1024)));
    return fmt::format("{:.1f} MB", static_cast<double>(t) / 1048576);
}

std::string clear_recordings_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) return "No cache to clear";
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) throw framework::CommandError(ec.message());
    std::uint64_t total = 0;
    std::uint32_t count = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        std::error_code e2;
        auto status = entry.symlink_status(e2);
        if (e2 || !std::filesystem::is_regular_file(status)) continue;
        auto size = entry.file_size(e2);
        if (e2) continue;
        if (std::filesystem::remove(entry.path(), e2) && !e2) {
            total += size;
            ++count;
        }
    }
    return fmt::format("Cleared {} files ({})", count, cache_size_text(total));
}

// The gate of the preview's player: answers the canonical path of an allowed recording and the
// loopback address its player streams it from (null when it cannot stream; the page then loads
// the bytes raw through the asset protocol).
nlohmann::json cmd_read_recording_bytes(framework::CommandContext& ctx) {
    auto path = ctx.arg<std::string>("path");
    auto checked = check_recording_path(recordings_or_throw(ctx.app()), path);
    if (!checked) throw framework::CommandError(checked.error());
    framework::log::info(kRecordingLog, fmt::format("[Recording] read_recording_bytes: {}", checked->string()));
    nlohmann::ordered_json answer;
    answer["path"] = checked->string();
    auto url = stream_recording(ctx.app(), *checked, ctx.window_label());
    answer["url"] = url ? nlohmann::ordered_json(*url) : nlohmann::ordered_json(nullptr);
    return answer;
}

nlohmann::json cmd_copy_video_to_clipboard(framework::CommandContext& ctx) {
    auto path = ctx.arg<std::string>("path");
    framework::log::info(kRecordingLog, fmt::format("[Recording] copy_video_to_clipboard: path={}", path));
    auto checked = check_recording_path(recordings_or_throw(ctx.app()), path);
    if (!checked) {
        framework::log::warn(kRecordingLog, fmt::format("[Recording] copy_video_to_clipboard FAILED: {}", checked.error()));
        throw framework::CommandError(checked.error());
    }
    if (auto written = clipboard::write_file_list_to_clipboard(ctx.app().platform(), checked->string()); !written) {
        framework::log::warn(kRecordingLog, fmt::format("[Recording] copy_video_to_clipboard FAILED: {}", written.error()));
        throw framework::CommandError(written.error());
    }
    framework::log::info(kRecordingLog, "[Recording] copy_video_to_clipboard: ok");
    return nullptr;
}

nlohmann::json cmd_close_video_preview(framework::CommandContext& ctx) {
    if (auto w = ctx.app().windows().get(kVideoPreviewLabel)) {
        if (!w->close()) throw framework::CommandError("failed to close the window " + std::string(kVideoPreviewLabel));
    }
    return nullptr;
}

nlohmann::json cmd_clear_recordings_cache(framework::CommandContext& ctx) {
    return clear_recordings_folder(recordings_or_throw(ctx.app()));
}

}  // namespace nimbrel::capture
