#pragma once
#include <chrono>
#include <functional>

namespace nimbrel::platform {

// The main thread's event loop. Window, tray and hotkey work happens on it; other threads hand
// work over with post().
class MainLoop {
public:
    virtual ~MainLoop() = default;
    virtual void post(std::function<void()> fn) = 0;
    virtual void post_delayed(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    // Runs until quit() is called.
    virtual void run() = 0;
    virtual void quit() = 0;
    virtual bool is_main_thread() const = 0;
    // Called on the loop when the process is asked to end (SIGTERM, SIGINT, SIGHUP).
    virtual void on_terminate_request(std::function<void()> handler) = 0;
};

}  // namespace nimbrel::platform
