#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <thread>

#include "framework/window_spec.hpp"

namespace nimbrel::platform::linux_backend {

class GtkWebviewHost;

// Test builds only: a Unix socket through which the end-to-end tests reach the running program.
// One JSON request per line, one JSON answer per line:
//   {"op":"state"}                               the windows, their views and the engine's state
//   {"op":"release_engine"}                      lets a held engine start
//   {"op":"window","label":..,"action":..}       show, hide, close or focus a window
//   {"op":"build","label":..,"url":..,"visible":true,"width":..,"height":..}   builds a run-time window
//   {"op":"emit","event":..,"payload":..,"target":..}   emits a native event (to one label if given)
//   {"op":"eval","label":..,"script":..}         runs a function body in a window's page, awaits it
//   {"op":"menus"}                               the popup menus shown now: places, direction, items
//   {"op":"capture_buffers"}                     how many picture buffers of the screen tools live
class TestControl {
public:
    using WindowSpecLookup = std::function<framework::WindowSpec(const std::string& label)>;
    TestControl(std::weak_ptr<GtkWebviewHost> host, std::string socket_path, WindowSpecLookup window_spec = {});
    ~TestControl();
    TestControl(const TestControl&) = delete;
    TestControl& operator=(const TestControl&) = delete;

    void start();

private:
    void accept_loop();
    void serve(int fd);
    nlohmann::json handle(const nlohmann::json& request);

    std::weak_ptr<GtkWebviewHost> host_;
    std::string path_;
    WindowSpecLookup window_spec_;
    int listen_fd_ = -1;
    std::thread thread_;
};

}  // namespace nimbrel::platform::linux_backend
