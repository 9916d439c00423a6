#include "config/permission_grant.hpp"

#include <algorithm>
#include <array>

namespace nimbrel::config {
namespace {

constexpr std::array<std::string_view, 13> kWindows{
    "capture-frame-overlay", "main",           "preview",         "recording-controls",      "recording-overlay",
    "screenshot-editor",     "screenshot-overlay", "scroll-capture-controls", "scroll-capture-overlay",
    "settings",              "translate-hud",  "translate-popup", "video-preview",
};

constexpr std::array<std::string_view, 97> kOperations{
    // app (core default)
    "plugin:app|version", "plugin:app|name", "plugin:app|framework_version", "plugin:app|identifier",
    "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener",
    // event (core default)
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    // image (core default)
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
    "plugin:image|size",
    // menu (core default)
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup",
    "plugin:menu|create_default", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu",
    "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_enabled", "plugin:menu|set_enabled",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|is_checked", "plugin:menu|set_checked",
    "plugin:menu|set_icon",
    // path (core default)
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    // resources (core default)
    "plugin:resources|close",
    // tray (core default)
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template", "plugin:tray|set_show_menu_on_left_click",
    // webview (core default)
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // window (core default): state is readable, not changeable
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title", "plugin:window|current_monitor",
    "plugin:window|primary_monitor", "plugin:window|monitor_from_point", "plugin:window|available_monitors",
    "plugin:window|cursor_position", "plugin:window|theme", "plugin:window|is_always_on_top",
    "plugin:window|internal_toggle_maximize",
    // window: dragging a borderless window by its page
    "plugin:window|start_dragging",
    // autostart (its default set)
    "plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled",
    // deep-link (its default set)
    "plugin:deep-link|get_current",
    // dialog
    "plugin:dialog|save",
    // global-shortcut
    "plugin:global-shortcut|is_registered", "plugin:global-shortcut|register", "plugin:global-shortcut|unregister",
};

constexpr std::array<std::string_view, 2> kWithdrawn{"plugin:event|emit", "plugin:event|emit_to"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::span<const std::string_view> granted_windows() { return kWindows; }
std::span<const std::string_view> granted_operations() { return kOperations; }
std::span<const std::string_view> withdrawn_operations() { return kWithdrawn; }

bool grant_allows(std::string_view full_operation_name, std::string_view window_label, bool local_page) {
    if (!local_page) return false;
    if (!contains(kOperations, full_operation_name) || contains(kWithdrawn, full_operation_name)) return false;
    return contains(kWindows, window_label);
}

bool grant_allows(std::string_view full_operation_name, std::string_view window_label) {
    return grant_allows(full_operation_name, window_label, true);
}

std::string not_allowed_by_acl_text(std::string_view full_operation_name) {
    return "Command " + std::string(full_operation_name) + " not allowed by ACL";
}

}  // namespace nimbrel::config
