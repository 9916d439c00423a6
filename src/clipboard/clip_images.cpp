#include "clipboard/clip_images.hpp"

#include <fcntl.h>
#include <glib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>

#include "platform/app_folders.hpp"
#include "base/private_files.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/clip_thumbnail.hpp"
#include "framework/log.hpp"

namespace nimbrel::clipboard {
namespace {

constexpr const char* kClipImagesTarget = "nimbrel_lib::clip_images";

}  // namespace

std::string path_text(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size())),
                                                    &g_free);
    return std::string(valid.get());
}

std::filesystem::path clip_images_dir(const platform::Environment& env) {
    auto base = platform::local_data_folder(env);
    if (!base) throw ClipImageError("resolve app local data dir: unknown path");
    auto dir = *base / "clip-images-tmp";
    if (auto ec = base::make_private_folder(dir)) throw ClipImageError(fmt::format("create {}: {}", path_text(dir), ec.message()));
    return dir;
}

std::filesystem::path clip_image_path(const platform::Environment& env, std::int64_t id) {
    return clip_images_dir(env) / fmt::format("clip-{}.png", id);
}

std::filesystem::path clip_thumbnail_path(const platform::Environment& env, std::int64_t id) {
    return clip_images_dir(env) / fmt::format("clip-{}.thumb.png", id);
}

bool cached_file_ready(const std::filesystem::path& path) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return false;
    auto size = std::filesystem::file_size(path, ec);
    return !ec && size > 0;
}

std::vector<std::uint8_t> make_thumbnail(std::span<const std::uint8_t> png, std::int64_t id) {
    auto thumbnail = thumbnail_png(png);
    if (!thumbnail) throw ClipImageError(fmt::format("decode/resize thumbnail for clip {}", id));
    return std::move(*thumbnail);
}

void write_cache_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const auto failure = [&path](int err) {
        return ClipImageError(fmt::format("write {}: {}", path_text(path), std::strerror(err)));
    };
    // A unique sibling per writer: two requests for one file may build it at the same time.
    std::string name = ".";
    name += path.filename().string();
    name += ".XXXXXX";
    std::string temp = (path.parent_path() / name).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw failure(errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw failure(err);
        }
        written += static_cast<std::size_t>(n);
    }
    // No fsync: the folder is a cache emptied at every start, so a file cut short by a crash is
    // never served.
    ::fchmod(fd, 0600);
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw failure(err);
    }
}

std::vector<std::uint8_t> stored_clip_image(DbState& db, std::int64_t id) {
    auto record = get_clip_by_id(db, id);
    if (!record) throw ClipImageError(fmt::format("clip {} not found", id));
    if (!record->image_data) throw ClipImageError(fmt::format("clip {} has no image data", id));
    return std::move(*record->image_data);
}

void remove_clip_image_files(const platform::Environment& env, std::int64_t id) noexcept {
    try {
        std::error_code ec;
        std::filesystem::remove(clip_image_path(env, id), ec);
        std::filesystem::remove(clip_thumbnail_path(env, id), ec);
    } catch (...) {
        // Removal never fails towards its callers.
    }
}

void cleanup_clip_images(const platform::Environment& env) noexcept {
    try {
        auto dir = clip_images_dir(env);
        std::error_code ec;
        std::filesystem::directory_iterator it(dir, ec);
        if (ec) return;
        std::size_t removed = 0;
        for (const auto& entry : it) {
            std::error_code entry_ec;
            if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
            if (std::filesystem::remove(entry.path(), entry_ec) && !entry_ec) ++removed;
        }
        if (removed > 0) {
            framework::log::info(kClipImagesTarget, fmt::format("[ClipImages] cleaned up {} stale tempfile(s) in {}", removed, path_text(dir)));
        }
    } catch (...) {
        // Clean-up never fails towards its callers.
    }
}

void emit_clip_image_updated(framework::EventBus& events, std::int64_t id) { events.emit("clip-image-updated", id); }

void replace_clip_image(DbState& db, const platform::Environment& env, framework::EventBus& events, std::int64_t id,
                        const std::vector<std::uint8_t>& png) {
    update_clip_image(db, id, png);
    remove_clip_image_files(env, id);
    try {
        emit_clip_image_updated(events, id);
    } catch (...) {
        // The event is a courtesy to open pages; its failure is dropped.
    }
}

}  // namespace nimbrel::clipboard
