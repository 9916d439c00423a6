#include "clipboard/history_commands.hpp"

#include <fmt/format.h>

#include "clipboard/clip_images.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/clipboard_reader.hpp"
#include "clipboard/command_support.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/log.hpp"

namespace nimbrel::clipboard {

nlohmann::ordered_json cmd_get_clips(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto limit = ctx.optional_arg<std::int64_t>("limit").value_or(1000);
    auto offset = ctx.optional_arg<std::int64_t>("offset").value_or(0);
    return to_ordered_json(or_reject([&] { return list_clips(*db, limit, offset); }));
}

nlohmann::ordered_json cmd_search_clips(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto query = ctx.arg<std::string>("query");
    auto limit = ctx.optional_arg<std::int64_t>("limit").value_or(1000);
    return to_ordered_json(or_reject([&] { return search_clips(*db, query, limit); }));
}

nlohmann::json cmd_toggle_pin(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto tracker = ctx.state<diagnostics::Tracker>("tracker");
    auto id = ctx.arg<std::int64_t>("id");
    bool pinned = or_reject([&] { return toggle_clip_pin(*db, id); });
    diagnostics::track(*tracker, "clip_pin_toggled", {{"is_pinned", pinned}});
    return pinned;
}

nlohmann::json cmd_update_clip_text(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto id = ctx.arg<std::int64_t>("id");
    auto text = ctx.arg<std::string>("text");
    // An edit keeps to the capture cap: other devices refuse a longer text from sync.
    if (text.size() > kMaxTextBytes) {
        throw framework::CommandError(fmt::format("The text is too long: a clip holds at most {} bytes, this one has {}",
                                                  kMaxTextBytes, text.size()));
    }
    or_reject([&] { update_clip_text(*db, id, text); });
    // The edit is stored; a failed read only leaves the card to the panel's next load.
    try {
        if (auto record = get_clip_by_id(*db, id)) {
            ctx.app().events().emit("clip-updated", to_ordered_json(clip_summary_from_record(*record)));
        }
    } catch (const std::exception& e) {
        framework::log::warn("nimbrel_lib::commands", fmt::format("[Clips] Edited clip {} not announced: {}", id, e.what()));
    }
    return nullptr;
}

nlohmann::json cmd_delete_clip(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto tracker = ctx.state<diagnostics::Tracker>("tracker");
    auto id = ctx.arg<std::int64_t>("id");
    or_reject([&] { soft_delete_clip(*db, id); });
    remove_clip_image_files(*ctx.app().platform().env, id);
    diagnostics::track(*tracker, "clip_deleted");
    return nullptr;
}

nlohmann::json cmd_clear_history(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto tracker = ctx.state<diagnostics::Tracker>("tracker");
    or_reject([&] { soft_delete_unpinned_clips(*db); });
    // Pinned clips' files go too; they are made again on demand.
    cleanup_clip_images(*ctx.app().platform().env);
    diagnostics::track(*tracker, "history_cleared");
    return nullptr;
}

nlohmann::json cmd_clear_all_clips(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto removed = or_reject([&] { return delete_all_clips(*db); });
    cleanup_clip_images(*ctx.app().platform().env);
    // No clip to carry: listeners reload their lists.
    ctx.app().events().emit("clipboard-changed", nullptr);
    return fmt::format("Deleted {} clips", removed);
}

}  // namespace nimbrel::clipboard
