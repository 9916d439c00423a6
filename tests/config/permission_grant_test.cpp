#include "config/permission_grant.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace nimbrel::config {
namespace {

const std::vector<std::string> kAllLabels{
    "main", "screenshot-overlay", "scroll-capture-overlay", "scroll-capture-controls", "recording-overlay",
    "recording-controls", "translate-hud", "capture-frame-overlay", "settings", "user-guide", "preview",
    "screenshot-editor", "video-preview", "keystroke-overlay", "translate-popup"};

bool granted_window(const std::string& label) { return label != "user-guide" && label != "keystroke-overlay"; }

TEST(PermissionGrant, ListsNinetySevenDistinctFrameworkOperationsForThirteenWindows) {
    const auto ops = granted_operations();
    EXPECT_EQ(ops.size(), 97u);
    EXPECT_EQ(std::set<std::string_view>(ops.begin(), ops.end()).size(), 97u);
    for (auto op : ops) EXPECT_EQ(op.rfind("plugin:", 0), 0u) << op;
    std::map<std::string, int> per_service;
    for (auto op : ops) per_service[std::string(op.substr(7, op.find('|') - 7))]++;
    EXPECT_EQ(per_service, (std::map<std::string, int>{{"app", 7},       {"event", 4},     {"image", 5},
                                                      {"menu", 22},     {"path", 8},      {"resources", 1},
                                                      {"tray", 11},     {"webview", 4},   {"window", 27},
                                                      {"autostart", 3}, {"deep-link", 1}, {"dialog", 1},
                                                      {"global-shortcut", 3}}));
    EXPECT_EQ(granted_windows().size(), 13u);
}

TEST(PermissionGrant, DecidesByOperationAndWindow) {
    struct Case {
        const char* op;
        const char* window;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:autostart|enable", "settings", true},
        {"plugin:autostart|is_enabled", "settings", true},
        {"plugin:autostart|enable", "user-guide", false},
        {"plugin:autostart|disable", "keystroke-overlay", false},
        {"plugin:app|version", "settings", true},
        {"plugin:event|listen", "translate-hud", true},
        {"plugin:event|listen", "capture-frame-overlay", true},
        {"plugin:event|unlisten", "main", true},
        {"plugin:event|listen", "user-guide", false},
        {"plugin:event|listen", "keystroke-overlay", false},
        {"plugin:event|listen", "some-other-window", false},
        {"plugin:window|start_dragging", "main", true},
        {"plugin:window|is_visible", "preview", true},
        {"plugin:deep-link|get_current", "settings", true},
        {"plugin:dialog|save", "screenshot-editor", true},
        {"plugin:dialog|open", "screenshot-editor", false},
        {"plugin:global-shortcut|register", "settings", true},
        {"plugin:global-shortcut|unregister_all", "settings", false},
        {"plugin:window|show", "main", false},
        {"plugin:window|hide", "main", false},
        {"plugin:window|close", "preview", false},
        {"plugin:window|set_position", "settings", false},
        {"plugin:window|set_size", "settings", false},
        {"plugin:window|set_focus", "settings", false},
        {"plugin:window|set_always_on_top", "main", false},
        {"autostart|enable", "settings", false},  // without the prefix
        {"get_settings", "settings", false},      // page commands are not in the grant at all
        {"plugin:AUTOSTART|enable", "settings", false},
        {"plugin:autostart|enable", "Settings", false},
    };
    for (const auto& c : cases) EXPECT_EQ(grant_allows(c.op, c.window), c.allowed) << c.op << " from " << c.window;
}

TEST(PermissionGrant, RefusesEveryUpdaterOperationEverywhere) {
    for (const char* op : {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                           "plugin:updater|download_and_install"}) {
        for (const auto& label : kAllLabels) EXPECT_FALSE(grant_allows(op, label)) << op << " from " << label;
    }
}

TEST(PermissionGrant, NeverLetsAPageEmitEvents) {
    ASSERT_EQ(withdrawn_operations().size(), 2u);
    for (const char* op : {"plugin:event|emit", "plugin:event|emit_to"}) {
        for (const auto& label : kAllLabels) EXPECT_FALSE(grant_allows(op, label)) << op << " from " << label;
    }
}

TEST(PermissionGrant, OpensEveryOtherOperationToTheThirteenLocalWindowsOnly) {
    for (auto op : granted_operations()) {
        const bool withdrawn = op == "plugin:event|emit" || op == "plugin:event|emit_to";
        for (const auto& label : kAllLabels) {
            EXPECT_EQ(grant_allows(op, label), !withdrawn && granted_window(label)) << op << " from " << label;
            EXPECT_FALSE(grant_allows(op, label, false)) << op << " from a remote page in " << label;
        }
    }
}

TEST(PermissionGrant, RefusalText) {
    EXPECT_EQ(not_allowed_by_acl_text("plugin:window|hide"), "Command plugin:window|hide not allowed by ACL");
    EXPECT_EQ(not_allowed_by_acl_text("plugin:event|emit"), "Command plugin:event|emit not allowed by ACL");
}

}  // namespace
}  // namespace nimbrel::config
