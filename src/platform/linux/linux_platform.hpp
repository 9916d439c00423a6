#pragma once
#include <memory>

#include "platform/linux/gtk_main_loop.hpp"
#include "platform/linux/webview_host_options.hpp"
#include "platform/platform.hpp"

namespace nimbrel::platform::linux_backend {

// The real platform: GTK3, X11 and the freedesktop services.
Platform make_linux_platform(WebviewHostOptions webview_options = {});

}  // namespace nimbrel::platform::linux_backend
