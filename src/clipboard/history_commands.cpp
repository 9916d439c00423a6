#include "clipboard/history_commands.hpp"

#include "clipboard/clip_store.hpp"
#include "clipboard/command_support.hpp"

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

}  // namespace nimbrel::clipboard
