#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "framework/event_bus.hpp"
#include "framework/run_event.hpp"
#include "framework/state_registry.hpp"
#include "framework/thread_pool.hpp"
#include "framework/window_registry.hpp"
#include "platform/platform.hpp"

namespace nimbrel::framework {

// The application handle: managed state, events, windows, the async runtime and the platform.
// Shared by every task, listener and thread that needs it.
class App : public std::enable_shared_from_this<App> {
public:
    explicit App(platform::Platform platform);
    ~App();

    StateRegistry& state() { return state_; }
    EventBus& events() { return events_; }
    WindowRegistry& windows() { return windows_; }
    platform::Platform& platform() { return platform_; }

    // The async runtime: command tasks and background tasks run on the workers; slow
    // system work runs on the blocking pool.
    void spawn(std::function<void()> task) { workers_.post(std::move(task)); }
    void spawn_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }
    ThreadPool& workers() { return workers_; }
    ThreadPool& blocking_pool() { return blocking_; }

    // Runs fn on the main thread: at once when called there, otherwise queued.
    void run_on_main(std::function<void()> fn);

    // Asks the run loop to end with the code. The run-event handler hears ExitRequested first
    // and may prevent it (only when no code is given).
    void request_exit(std::optional<int> code);

    // Runs the loop: setup once when the loop is ready, then events until an exit goes through.
    // Returns the exit code.
    int run(std::function<void(App&)> setup, RunEventHandler on_run_event);

    // Delivers the Exit run event outside the loop, for a process that must end without it
    // (the display went away). Runs at most once per process.
    void deliver_exit_event();

private:
    platform::Platform platform_;
    StateRegistry state_;
    EventBus events_;
    WindowRegistry windows_;
    ThreadPool workers_;
    ThreadPool blocking_;
    RunEventHandler on_run_event_;
    std::atomic<bool> exit_delivered_{false};
    int exit_code_ = 0;
};

}  // namespace nimbrel::framework
