#include "framework/app.hpp"

#include <algorithm>
#include <thread>

namespace nimbrel::framework {
namespace {
std::size_t worker_count() {
    auto n = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(n, 4, 16);
}
}  // namespace

App::App(platform::Platform platform)
    : platform_(std::move(platform)),
      workers_("nimbrel-worker", 0, worker_count()),
      blocking_("nimbrel-blocking", 0, 64) {}

App::~App() = default;

void App::run_on_main(std::function<void()> fn) {
    if (platform_.main_loop->is_main_thread()) {
        fn();
    } else {
        platform_.main_loop->post(std::move(fn));
    }
}

void App::request_exit(std::optional<int> code) {
    // Always queued: the loop finishes the work at hand before it considers ending.
    platform_.main_loop->post([self = shared_from_this(), code] {
        RunEvent requested{RunEventKind::ExitRequested, code};
        if (self->on_run_event_) self->on_run_event_(*self, requested);
        // Only the framework's own request (no code) may be kept from ending the loop.
        if (requested.prevented && !code.has_value()) return;
        self->exit_code_ = code.value_or(0);
        self->deliver_exit_event();
        self->platform_.main_loop->quit();
    });
}

void App::deliver_exit_event() {
    if (exit_delivered_.exchange(true)) return;
    RunEvent exit{RunEventKind::Exit, exit_code_};
    if (on_run_event_) on_run_event_(*this, exit);
}

int App::run(std::function<void(App&)> setup, RunEventHandler on_run_event) {
    on_run_event_ = std::move(on_run_event);
    platform_.main_loop->post([this, setup = std::move(setup)] {
        setup(*this);
        RunEvent ready{RunEventKind::Ready, std::nullopt};
        if (on_run_event_) on_run_event_(*this, ready);
    });
    platform_.main_loop->run();
    return exit_code_;
}

}  // namespace nimbrel::framework
