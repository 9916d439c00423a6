#include "app/crash/native_texts.hpp"

#include <array>
#include <utility>

namespace nimbrel::app {
namespace {

// The en-US texts of the keys these dialogs use, until the native localisation module takes
// them over (then this table goes and native_text calls it).
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kEnglish = {{
    {"winNativeDialog.crashRecovery.title", "Nimbrel - Startup Issue"},
    {"winNativeDialog.crashRecovery.body",
     "Nimbrel has failed to start {{streak}} times in a row.\n\nThe browser cache and storage have been cleared "
     "automatically, but the issue persists.\n\nWe recommend running the \"Repair Nimbrel\" tool (run \"nimbrel "
     "--repair\" from a terminal).\n\nClick \"Yes\" to run the repair tool now (it will clear the WebKitGTK browser "
     "data; clipboard history will be backed up automatically).\nClick \"No\" to continue this launch (if it still "
     "fails, run \"nimbrel --repair\" later)."},
    {"winNativeDialog.repair.confirmTitle", "Nimbrel - Repair Tool"},
    {"winNativeDialog.repair.confirmBody",
     "This will clear Nimbrel's WebKitGTK browser data:\n\n  \xE2\x80\xA2 Cookies / sign-in state\n  \xE2\x80\xA2 Sync "
     "encryption keys (if you set one up)\n  \xE2\x80\xA2 Browser cache\n  \xE2\x80\xA2 Pinned clipboard items will be "
     "backed up to nimbrel.db.bak-<timestamp>\n\nApplication settings (shortcuts, theme, autostart, etc.) will NOT be "
     "cleared.\n\nNormally only needed when \"double-clicking the icon does not open the UI / startup crashes\".\n"
     "Continue?"},
    {"winNativeDialog.repair.completeTitle", "Nimbrel - Repair Tool"},
    {"winNativeDialog.repair.completeHeader", "Repair complete.\n\n"},
    {"winNativeDialog.repair.completeBackup", "Clipboard data backed up to:\n{{path}}\n\n"},
    {"winNativeDialog.repair.completePartial",
     "Note: some WebKitGTK files could not be deleted (possibly still in use by another process).\nIf Nimbrel still "
     "fails after restart, log out and in again and run the repair tool again.\n\n"},
    {"winNativeDialog.repair.completeFooter", "Please start Nimbrel again from your applications menu."},
    {"winNativeDialog.repair.instanceRunning",
     "Nimbrel is running. Quit it from its tray menu, then run the repair tool again.\n\nNothing was changed."},
    {"winNativeDialog.webview2Health.title", "Nimbrel - WebKitGTK Runtime Issue"},
    {"winNativeDialog.webview2Health.body",
     "Nimbrel cannot start: a problem was detected with the WebKitGTK runtime.\n\nTechnical details: {{reason}}\n\n"
     "Possible fixes:\n\xE2\x80\xA2 Reinstall the WebKitGTK runtime package, libwebkit2gtk-4.1-0 (recommended)\n"
     "\xE2\x80\xA2 Update your system's packages\n\nClick \"Yes\" to open the WebKitGTK web site.\nClick \"No\" to open "
     "the package's page.\nClick \"Cancel\" to exit Nimbrel."},
}};

}  // namespace

std::string fill_placeholder(std::string text, std::string_view name, std::string_view value) {
    std::string token = "{{" + std::string(name) + "}}";
    for (std::size_t pos = 0; (pos = text.find(token, pos)) != std::string::npos; pos += value.size()) {
        text.replace(pos, token.size(), value);
    }
    return text;
}

std::string native_text(std::string_view key) {
    for (const auto& [k, v] : kEnglish) {
        if (k == key) return std::string(v);
    }
    return std::string(key);
}

std::string native_text(std::string_view key, std::string_view name, std::string_view value) {
    return fill_placeholder(native_text(key), name, value);
}

}  // namespace nimbrel::app
