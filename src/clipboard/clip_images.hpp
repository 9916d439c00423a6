#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "clipboard/clip_database.hpp"
#include "framework/event_bus.hpp"
#include "platform/environment.hpp"

// The clip-image cache: image clips' pictures and their thumbnails as files in clip-images-tmp
// inside the local data folder, where pages load them. The database stays the only authority;
// any file may be deleted at any time and is made again on the next request.
namespace nimbrel::clipboard {

// A failure whose what() is the text the page receives.
class ClipImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The cache folder, created with its parents on every call. Throws ClipImageError
// ("resolve app local data dir: ..." or "create <folder>: ...").
std::filesystem::path clip_images_dir(const platform::Environment& env);
// "clip-<id>.png" and "clip-<id>.thumb.png" in the cache folder; fail as clip_images_dir does.
std::filesystem::path clip_image_path(const platform::Environment& env, std::int64_t id);
std::filesystem::path clip_thumbnail_path(const platform::Environment& env, std::int64_t id);

// True when the path names a regular file (not a folder or link) that is not empty: a cached file
// that can be served as it is. An empty file is what an interrupted write leaves.
bool cached_file_ready(const std::filesystem::path& path);

// thumbnail_png() of a stored picture. Throws ClipImageError "decode/resize thumbnail for clip <id>"
// for any failure, whatever its cause.
std::vector<std::uint8_t> make_thumbnail(std::span<const std::uint8_t> png, std::int64_t id);

// Writes the bytes to a temporary sibling and renames it over the path, so that a half-written
// file is never served. Throws ClipImageError "write <path>: <error>".
void write_cache_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The stored picture of a clip, tombstones included. Throws ClipImageError "clip <id> not found"
// or "clip <id> has no image data", and the database's error as it comes.
std::vector<std::uint8_t> stored_clip_image(DbState& db, std::int64_t id);

// Deletes the clip's two cached files; every failure is ignored.
void remove_clip_image_files(const platform::Environment& env, std::int64_t id) noexcept;

// Deletes every regular file in the cache folder and logs how many went; never fails.
void cleanup_clip_images(const platform::Environment& env) noexcept;

// Emits "clip-image-updated" with the bare id to every window.
void emit_clip_image_updated(framework::EventBus& events, std::int64_t id);

// Replaces a clip's picture (update_clip_image), removes its cached files and announces the
// change. Database errors propagate and leave files and event alone.
void replace_clip_image(DbState& db, const platform::Environment& env, framework::EventBus& events, std::int64_t id,
                        const std::vector<std::uint8_t>& png);

// A path as text for pages (invalid UTF-8 replaced).
std::string path_text(const std::filesystem::path& path);

}  // namespace nimbrel::clipboard
