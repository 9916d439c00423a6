#pragma once
#include <string>

namespace nimbrel::platform::linux_backend {

// How the webview host is set up for this process.
struct WebviewHostOptions {
    // Views share one web process (related views) unless this is set.
    bool separate_processes = false;
    // Test builds only: WebDriver may drive the views (the program was started with --automation).
    bool automation = false;
    // Test builds only: the control socket's path, and whether the engine waits for the
    // socket's release before it starts.
    std::string test_control_socket;
    bool hold_engine = false;
};

}  // namespace nimbrel::platform::linux_backend
