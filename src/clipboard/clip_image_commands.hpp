#pragma once
#include <nlohmann/json_fwd.hpp>

#include "framework/command.hpp"

namespace nimbrel::clipboard {

// get_clip_thumbnail_path: id; the path of the clip's cached thumbnail, made on first request on
// the blocking pool.
nlohmann::json cmd_get_clip_thumbnail_path(framework::CommandContext& ctx);
// get_clip_image_path: id; the path of the clip's cached full picture.
nlohmann::json cmd_get_clip_image_path(framework::CommandContext& ctx);
// update_clip_image_data: id, data (Base64 PNG); replaces the clip's picture; null.
nlohmann::json cmd_update_clip_image_data(framework::CommandContext& ctx);
// save_edited_image: data (Base64 PNG); replaces the picture of the clip the editor holds and
// answers its id, or null when the editor holds no clip.
nlohmann::json cmd_save_edited_image(framework::CommandContext& ctx);

}  // namespace nimbrel::clipboard
