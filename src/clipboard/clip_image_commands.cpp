#include "clipboard/clip_image_commands.hpp"

#include "base/base64.hpp"
#include "clipboard/clip_images.hpp"
#include "clipboard/command_support.hpp"
#include "clipboard/screenshot_calls.hpp"

namespace nimbrel::clipboard {
namespace {

enum class CacheKind { Thumbnail, Full };

// Serves a cached file at once; otherwise reads the picture and builds the file on the blocking
// pool, answering the page from there.
nlohmann::json serve_cached_image(framework::CommandContext& ctx, CacheKind kind) {
    auto db = ctx.state<DbState>("state");
    auto id = ctx.arg<std::int64_t>("id");
    auto& env = *ctx.app().platform().env;
    auto path = or_reject([&] { return kind == CacheKind::Thumbnail ? clip_thumbnail_path(env, id) : clip_image_path(env, id); });
    if (cached_file_ready(path)) return path_text(path);
    auto bytes = or_reject([&] { return stored_clip_image(*db, id); });

    auto reply = ctx.defer();
    ctx.app().spawn_blocking([reply, kind, path, id, bytes = std::move(bytes)] {
        try {
            if (kind == CacheKind::Thumbnail) {
                write_cache_file(path, make_thumbnail(bytes, id));
            } else {
                write_cache_file(path, bytes);
            }
            reply.resolve(path_text(path));
        } catch (const ClipImageError& e) {
            reply.reject(e.what());
        } catch (const std::exception& e) {
            reply.reject(std::string("join error: ") + e.what());
        }
    });
    return nullptr;
}

std::vector<std::uint8_t> decode_picture(const std::string& data) {
    return or_reject([&] { return base::base64_decode(data); });
}

}  // namespace

nlohmann::json cmd_get_clip_thumbnail_path(framework::CommandContext& ctx) {
    return serve_cached_image(ctx, CacheKind::Thumbnail);
}

nlohmann::json cmd_get_clip_image_path(framework::CommandContext& ctx) { return serve_cached_image(ctx, CacheKind::Full); }

nlohmann::json cmd_update_clip_image_data(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto id = ctx.arg<std::int64_t>("id");
    auto data = ctx.arg<std::string>("data");
    auto png = decode_picture(data);
    auto& app = ctx.app();
    or_reject([&] { replace_clip_image(*db, *app.platform().env, app.events(), id, png); });
    return nullptr;
}

nlohmann::json cmd_save_edited_image(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("db");
    auto screenshot = ctx.state<ScreenshotCalls>("screenshotState");
    auto data = ctx.arg<std::string>("data");
    auto png = decode_picture(data);
    std::optional<std::int64_t> clip_id;
    if (screenshot->edited_clip_id) clip_id = screenshot->edited_clip_id(ctx);
    // The editor shows a fresh capture: nothing is stored and the page offers to save it instead.
    if (!clip_id) return nullptr;
    auto& app = ctx.app();
    or_reject([&] { replace_clip_image(*db, *app.platform().env, app.events(), *clip_id, png); });
    return *clip_id;
}

}  // namespace nimbrel::clipboard
