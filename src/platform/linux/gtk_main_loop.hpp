#pragma once
#include <functional>
#include <thread>

#include "platform/main_loop.hpp"

namespace nimbrel::platform::linux_backend {

// The GLib main loop of the main thread, with GTK started before it runs. Termination signals
// (SIGTERM, SIGINT, SIGHUP) are turned into a callback on the loop.
class GtkMainLoop final : public MainLoop {
public:
    GtkMainLoop();
    void post(std::function<void()> fn) override;
    void post_delayed(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void run() override;
    void quit() override;
    bool is_main_thread() const override;

    void on_terminate_request(std::function<void()> handler) override;

private:
    void watch_termination_signals();

    std::thread::id main_thread_;
    bool watching_signals_ = false;
    std::function<void()> on_terminate_;
    void* loop_ = nullptr;
};

}  // namespace nimbrel::platform::linux_backend
