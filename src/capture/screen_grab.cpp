#include "capture/screen_grab.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "framework/command_context.hpp"
#include "platform/app_folders.hpp"
#include "base/private_files.hpp"
#include "base/png_codec.hpp"
#include "base/png_parallel.hpp"
#include "clipboard/screenshot_calls.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {

std::optional<platform::ScreenRect> monitor_rect(platform::Screens& screens, const framework::CursorScreen& screen) {
    platform::ScreenRect rect{screen.physical_x, screen.physical_y, screen.physical_width, screen.physical_height};
    if (rect.width <= 0 || rect.height <= 0) rect = screens.virtual_screen().value_or(platform::ScreenRect{});
    if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
    return rect;
}

base::Result<platform::ScreenPixels> grab_monitor(platform::Screens& screens, const framework::CursorScreen& screen,
                                                  const std::function<void(bool read)>& taken) {
    auto rect = monitor_rect(screens, screen);
    if (!rect) {
        if (taken) taken(false);
        return base::failure("Failed to get screen dimensions");
    }
    auto pixels = screens.grab_then(*rect, taken);
    if (!pixels) return pixels;
    // X servers leave the fourth byte of a 24-bit visual undefined; a screen is opaque.
    for (std::size_t i = 3; i < pixels->rgba.size(); i += 4) pixels->rgba[i] = 0xff;
    return std::move(*pixels);
}

std::optional<std::vector<std::uint8_t>> encode_grab_png(std::uint32_t width, std::uint32_t height,
                                                         const std::vector<std::uint8_t>& rgba) {
    // The overlay waits for this file: a full monitor is deflated on several threads (a 4K grab
    // took over a second on one).
    return base::encode_rgba_png_parallel(width, height, rgba, /*adaptive_filter=*/false);
}

base::Result<std::vector<std::uint8_t>> capture_full_screen(platform::Screens& screens, const framework::CursorScreen& screen) {
    auto grabbed = grab_monitor(screens, screen);
    if (!grabbed) return base::failure(std::move(grabbed.error()));
    auto png = encode_grab_png(grabbed->width, grabbed->height, grabbed->rgba);
    if (!png) return base::failure("Failed to encode PNG");
    return std::move(*png);
}

base::Result<std::filesystem::path> screenshots_tmp_dir(const platform::Environment& env) {
    auto local = platform::local_data_folder(env);
    if (!local) return base::failure("resolve app local data dir: unknown path");
    auto folder = *local / "screenshots-tmp";
    if (auto ec = base::make_private_folder(folder)) {
        return base::failure(fmt::format("create {}: {}", folder.string(), ec.message()));
    }
    return folder;
}

void clean_screenshots_tmp_dir(const platform::Environment& env) {
    auto dir = screenshots_tmp_dir(env);
    if (!dir) return;
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || type_ec) continue;
        std::error_code rm_ec;
        if (std::filesystem::remove(it->path(), rm_ec) && !rm_ec) ++removed;
    }
    if (removed > 0) {
        framework::log::info("nimbrel_lib::screenshot",
                  fmt::format("[Screenshot] cleaned up {} stale tempfile(s) in {}", removed, dir->string()));
    }
}

base::Result<std::filesystem::path> save_screenshot_tempfile(const platform::Environment& env, ScreenshotData& data,
                                                             const std::vector<std::uint8_t>& png,
                                                             std::optional<std::int64_t> clip_id) {
    auto dir = screenshots_tmp_dir(env);
    if (!dir) return base::failure(std::move(dir.error()));
    char* uuid = g_uuid_string_random();
    auto path = *dir / (std::string("screenshot-") + uuid + ".png");
    g_free(uuid);
    {
        // Written beside its final name and renamed into place, so that a page never loads half
        // a picture.
        auto partial = path;
        partial += ".part";
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (out) out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        if (out) out.close();
        if (!out) {
            int err = errno;
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return base::failure(fmt::format("write screenshot tempfile: {} (os error {})", g_strerror(err), err));
        }
        std::error_code ec;
        std::filesystem::rename(partial, path, ec);
        if (ec) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return base::failure(fmt::format("write screenshot tempfile: {}", ec.message()));
        }
    }
    std::optional<std::filesystem::path> old;
    try {
        auto record = data.record.lock();
        if (*record) old = (*record)->path;
        *record = ScreenshotRecord{clip_id, path};
    } catch (const framework::PoisonedLock&) {
        return path;
    }
    if (old && *old != path) {
        std::error_code ec;
        std::filesystem::remove(*old, ec);
    }
    return path;
}

namespace {

// A copy of the record; the lock is let go before any rejection, which would otherwise poison it.
std::optional<ScreenshotRecord> current_record(ScreenshotData& data) {
    try {
        return *data.record.lock();
    } catch (const framework::PoisonedLock& e) {
        throw framework::CommandError(e.what());
    }
}

}  // namespace

nlohmann::json cmd_get_screenshot_path(framework::CommandContext& ctx) {
    auto record = current_record(*ctx.state<ScreenshotData>("state"));
    if (!record) throw framework::CommandError("No screenshot data");
    return record->path.string();
}

nlohmann::json cmd_get_editor_clip_id(framework::CommandContext& ctx) {
    auto record = current_record(*ctx.state<ScreenshotData>("state"));
    if (!record || !record->clip_id) return nullptr;
    return *record->clip_id;
}

void give_screenshot_calls(framework::App& app) {
    clipboard::ScreenshotCalls calls;
    calls.edited_clip_id = [](framework::CommandContext& ctx) -> std::optional<std::int64_t> {
        auto record = current_record(*ctx.state<ScreenshotData>("screenshotState"));
        return record ? record->clip_id : std::nullopt;
    };
    app.state().manage<clipboard::ScreenshotCalls>(std::make_shared<clipboard::ScreenshotCalls>(std::move(calls)));
}

}  // namespace nimbrel::capture
