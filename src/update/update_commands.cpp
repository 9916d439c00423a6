#include "update/update_commands.hpp"

#include <nlohmann/json.hpp>

#include "framework/command_context.hpp"
#include "update/update_flow.hpp"

namespace nimbrel::update {

nlohmann::ordered_json cmd_check_update(framework::CommandContext& ctx) {
    (void)ctx.state<UpdateService>("updateService");
    auto result = check_for_updates(ctx.app());
    if (!result) throw framework::CommandError(result.error());
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["available"] = result->available;
    reply["version"] = result->version ? nlohmann::ordered_json(*result->version) : nlohmann::ordered_json(nullptr);
    return reply;
}

nlohmann::json cmd_download_update(framework::CommandContext& ctx) {
    (void)ctx.state<UpdateService>("updateService");
    if (auto downloaded = download_pending_update(ctx.app()); !downloaded) {
        throw framework::CommandError(downloaded.error());
    }
    return true;
}

nlohmann::json cmd_install_update(framework::CommandContext& ctx) {
    (void)ctx.state<UpdateService>("updateService");
    if (auto installed = install_downloaded_update(ctx.app()); !installed) {
        throw framework::CommandError(installed.error());
    }
    return nullptr;
}

}  // namespace nimbrel::update
