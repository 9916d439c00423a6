#include "app/panel/panel_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/panel/main_panel.hpp"
#include "framework/command_context.hpp"

namespace nimbrel::app::panel {

nlohmann::json cmd_do_hide_window(framework::CommandContext& ctx) {
    hide_main_panel(ctx.app());
    return nullptr;
}

nlohmann::json cmd_set_blur_paused(framework::CommandContext& ctx) {
    auto paused = ctx.arg<bool>("paused");
    set_blur_paused(ctx.app(), paused);
    return nullptr;
}

}  // namespace nimbrel::app::panel
