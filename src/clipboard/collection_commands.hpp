#pragma once
#include <nlohmann/json_fwd.hpp>

#include "framework/command.hpp"

namespace nimbrel::clipboard {

// create_collection: name; the new id.
nlohmann::json cmd_create_collection(framework::CommandContext& ctx);
// list_collections: [[id, name], ...] by name.
nlohmann::json cmd_list_collections(framework::CommandContext& ctx);
// delete_collection: id; null.
nlohmann::json cmd_delete_collection(framework::CommandContext& ctx);
// add_to_collection: clipId, collectionId; null.
nlohmann::json cmd_add_to_collection(framework::CommandContext& ctx);
// get_collection_clips: collectionId, limit (default 50); ClipSummary items.
nlohmann::ordered_json cmd_get_collection_clips(framework::CommandContext& ctx);

}  // namespace nimbrel::clipboard
