#include "app/crash/engine_health.hpp"

#include "app/crash/native_texts.hpp"

namespace nimbrel::app {

bool open_uri(platform::Processes& processes, const std::string& uri) {
    if (processes.spawn_detached("gio", {"open", uri})) return true;
    return processes.spawn_detached("xdg-open", {uri});
}

void show_engine_health_dialog(const std::string& reason, platform::MessageBoxes& boxes,
                               platform::Processes& processes) {
    auto body = native_text("winNativeDialog.webview2Health.body", "reason", reason);
    auto title = native_text("winNativeDialog.webview2Health.title");
    switch (boxes.show(title, body, platform::MessageIcon::Error, platform::MessageButtons::YesNoCancel)) {
        case platform::MessageAnswer::Yes: open_uri(processes, kWebKitGtkSiteUrl); break;
        case platform::MessageAnswer::No: open_uri(processes, kWebKitGtkPackageUrl); break;
        default: break;
    }
}

}  // namespace nimbrel::app
