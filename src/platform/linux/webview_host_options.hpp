#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/window_spec.hpp"

namespace nimbrel::platform::linux_backend {

// How the webview host is set up for this process.
struct WebviewHostOptions {
    // Views share one web process (related views) unless this is set.
    bool separate_processes = false;
    // The windows whose views composite with hardware acceleration: the panel, shown often and
    // painted fastest that way. Every other view paints without it; accelerated compositing
    // costs each view a GL context and its buffers even while hidden.
    std::vector<std::string> accelerated_windows{"main"};
    // Test builds only: WebDriver may drive the views (the program was started with --automation).
    bool automation = false;
    // Test builds only: the control socket's path, and whether the engine waits for the
    // socket's release before it starts.
    std::string test_control_socket;
    bool hold_engine = false;
    // The program's window labels: build_window refuses any other. Unset: every label is taken.
    std::function<bool(std::string_view label)> is_window_label;
    // Test builds only: the record the control socket's "build" starts from for a label.
    std::function<framework::WindowSpec(const std::string& label)> window_spec;
};

}  // namespace nimbrel::platform::linux_backend
