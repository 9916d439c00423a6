#include "clipboard/collection_commands.hpp"

#include "clipboard/collections.hpp"
#include "clipboard/command_support.hpp"

namespace nimbrel::clipboard {

nlohmann::json cmd_create_collection(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto name = ctx.arg<std::string>("name");
    return or_reject([&] { return create_collection(*db, name); });
}

nlohmann::json cmd_list_collections(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto collections = or_reject([&] { return list_collections(*db); });
    nlohmann::json out = nlohmann::json::array();
    for (const auto& c : collections) out.push_back(nlohmann::json::array({c.id, c.name}));
    return out;
}

nlohmann::json cmd_delete_collection(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto id = ctx.arg<std::int64_t>("id");
    or_reject([&] { delete_collection(*db, id); });
    return nullptr;
}

nlohmann::json cmd_add_to_collection(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto clip_id = ctx.arg<std::int64_t>("clipId");
    auto collection_id = ctx.arg<std::int64_t>("collectionId");
    or_reject([&] { add_to_collection(*db, clip_id, collection_id); });
    return nullptr;
}

nlohmann::ordered_json cmd_get_collection_clips(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto collection_id = ctx.arg<std::int64_t>("collectionId");
    auto limit = ctx.optional_arg<std::int64_t>("limit").value_or(50);
    return to_ordered_json(or_reject([&] { return get_collection_clips(*db, collection_id, limit); }));
}

}  // namespace nimbrel::clipboard
