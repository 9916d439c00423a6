#pragma once
#include <nlohmann/json_fwd.hpp>

#include "framework/command.hpp"

namespace nimbrel::clipboard {

// get_clips: limit (default 1000), offset (default 0); the live clips as ClipSummary items,
// pinned first, then most recently used first.
nlohmann::ordered_json cmd_get_clips(framework::CommandContext& ctx);

// search_clips: query, limit (default 1000); live clips whose text contains the query literally.
nlohmann::ordered_json cmd_search_clips(framework::CommandContext& ctx);

// toggle_pin: id; flips the pin and answers the new state. An unknown id is rejected.
nlohmann::json cmd_toggle_pin(framework::CommandContext& ctx);

// update_clip_text: id, text; stores the edited text (and drops the clip's captured formats, which
// hold the old text) and announces the clip's new summary with "clip-updated", so that its card
// follows at once. null.
nlohmann::json cmd_update_clip_text(framework::CommandContext& ctx);

// delete_clip: id; soft-deletes the clip and removes its cached picture files. null.
nlohmann::json cmd_delete_clip(framework::CommandContext& ctx);

// clear_history: soft-deletes every live unpinned clip and empties the picture cache. null.
nlohmann::json cmd_clear_history(framework::CommandContext& ctx);

// clear_all_clips: removes every clip for good, empties the picture cache and announces the empty
// history with a null "clipboard-changed". "Deleted <n> clips".
nlohmann::json cmd_clear_all_clips(framework::CommandContext& ctx);

}  // namespace nimbrel::clipboard
