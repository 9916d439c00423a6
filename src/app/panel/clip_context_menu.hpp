#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "framework/command.hpp"

namespace nimbrel::app::panel {

// The clip context menu's items, in order: the id the page acts on and the label's locale key.
// The pin row's label depends on the clip's state; its id does not.
struct ContextMenuRow {
    std::string_view id;
    std::string_view label_key;
};
inline constexpr std::array<ContextMenuRow, 6> kContextMenuRows = {{
    {"paste", "contextMenu.paste"},
    {"paste_plain", "contextMenu.pasteAsPlainText"},
    {"copy", "contextMenu.copy"},
    {"preview", "contextMenu.previewEdit"},
    {"pin", "contextMenu.pin"},
    {"delete", "contextMenu.delete"},
}};

// show_clip_context_menu (synchronous): clipId, isPinned, x, y. Pauses the panel's hide-on-blur
// and pops the menu up over the calling window at (x, y), logical pixels of its client area. An
// activated item is announced as "context-menu-action" with its id. The call is answered (null)
// when the menu has closed, after the command itself has returned: the reply is deferred so that
// the main loop keeps running while the menu is open. Closing clears the pause and starts the
// panel's grace period; so does a menu that cannot be shown, whose error rejects the call.
nlohmann::json cmd_show_clip_context_menu(framework::CommandContext& ctx);

}  // namespace nimbrel::app::panel
