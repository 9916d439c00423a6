#include "app/panel/clip_context_menu.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/command_context.hpp"
#include "i18n/localize.hpp"
#include "app/panel/main_panel.hpp"

namespace nimbrel::app::panel {
namespace {

// The menu has gone: the panel may hide on a focus loss again, after a fresh grace period, so that
// the focus coming back from the menu does not count as one.
void menu_closed(framework::App& app) {
    auto& flags = app::panel::panel_flags(app);
    flags.last_dialog_close_ms.store(app.platform().clock->now_millis());
    flags.blur_paused.store(false);
}

}  // namespace

nlohmann::json cmd_show_clip_context_menu(framework::CommandContext& ctx) {
    (void)ctx.arg<std::int64_t>("clipId");  // required, though the menu does not need it
    auto pinned = ctx.arg<bool>("isPinned");
    auto x = ctx.arg<double>("x");
    auto y = ctx.arg<double>("y");

    auto app = ctx.app_handle();
    // The menu takes the focus from the panel, which must stay up meanwhile.
    app::panel::set_blur_paused(*app, true);

    auto i18n = i18n::process_i18n();
    std::vector<framework::MenuItem> items;
    items.reserve(kContextMenuRows.size());
    for (const auto& row : kContextMenuRows) {
        std::string_view key = row.id == "pin" && pinned ? std::string_view("contextMenu.unpin") : row.label_key;
        items.push_back({std::string(row.id), i18n->localize(key)});
    }

    auto reply = ctx.defer();
    auto window = app->windows().get(ctx.window_label());
    std::weak_ptr<framework::App> weak = app;
    auto on_chosen = [weak](const std::string& id) {
        if (auto a = weak.lock()) a->events().emit("context-menu-action", id);
    };
    auto on_closed = [weak, reply] {
        if (auto a = weak.lock()) menu_closed(*a);
        reply.resolve(nullptr);
    };
    auto shown = window ? window->popup_menu(items, x, y, on_chosen, on_closed)
                        : base::Result<void>(base::failure("no window `" + ctx.window_label() + "`"));
    if (!shown) {
        menu_closed(*app);
        reply.reject(shown.error());
    }
    return nullptr;
}

}  // namespace nimbrel::app::panel
