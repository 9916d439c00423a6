#pragma once
#include <nlohmann/json.hpp>

#include "framework/command_context.hpp"

namespace nimbrel::clipboard {

// get_clips: limit (default 1000), offset (default 0); the live clips as ClipSummary items,
// pinned first, then most recently used first.
nlohmann::ordered_json cmd_get_clips(framework::CommandContext& ctx);

// search_clips: query, limit (default 1000); live clips whose text contains the query literally.
nlohmann::ordered_json cmd_search_clips(framework::CommandContext& ctx);

}  // namespace nimbrel::clipboard
