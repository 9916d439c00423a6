#include "app/crash/engine_health.hpp"

#include "i18n/localize.hpp"

namespace nimbrel::app {

void show_engine_health_dialog(const std::string& reason, platform::MessageBoxes& boxes) {
    auto body = i18n::localize("winNativeDialog.webview2Health.body", i18n::LocaleParam{"reason", reason});
    auto title = i18n::localize("winNativeDialog.webview2Health.title");
    // The text tells how to repair the runtime from the package manager and ends with its one
    // answer, OK; there is no page worth opening for it on Linux.
    boxes.show(title, body, platform::MessageIcon::Error, platform::MessageButtons::Ok);
}

}  // namespace nimbrel::app
