#pragma once
#include <string>

#include "platform/message_box.hpp"
#include "platform/processes.hpp"

namespace nimbrel::app {

// Where the engine health dialog's answers lead: Yes to the WebKitGTK project, No to the page of
// the runtime package that provides it.
inline constexpr const char* kWebKitGtkSiteUrl = "https://webkitgtk.org/";
inline constexpr const char* kWebKitGtkPackageUrl = "https://packages.debian.org/stable/libwebkit2gtk-4.1-0";

// Opens a URL with the desktop's handler: `gio open <url>`, else `xdg-open <url>`; the URL is one
// argument, never passed through a shell. False when neither could be started.
bool open_uri(platform::Processes& processes, const std::string& uri);

// Shows why the engine is unusable and offers the site (Yes) or the package page (No); Cancel or
// closing opens nothing. Returns when answered; the caller then exits with code 2.
void show_engine_health_dialog(const std::string& reason, platform::MessageBoxes& boxes,
                               platform::Processes& processes);

}  // namespace nimbrel::app
