#include "clipboard/clipboard_state.hpp"

#include <limits>

namespace nimbrel::clipboard {

void ClipboardState::raise_self_write_count() {
    std::int64_t v = self_writes_.load();
    while (v < std::numeric_limits<std::int64_t>::max() && !self_writes_.compare_exchange_weak(v, v + 1)) {
    }
}

void ClipboardState::undo_self_write_count() {
    std::int64_t v = self_writes_.load();
    while (v > 0 && !self_writes_.compare_exchange_weak(v, v - 1)) {
    }
}

std::int64_t ClipboardState::take_self_write_count() { return self_writes_.exchange(0); }

void ClipboardState::subtract_self_write_count(std::int64_t value) {
    std::int64_t v = self_writes_.load();
    for (;;) {
        std::int64_t next;
        if (value > 0 && v < std::numeric_limits<std::int64_t>::min() + value) {
            next = std::numeric_limits<std::int64_t>::min();
        } else if (value < 0 && v > std::numeric_limits<std::int64_t>::max() + value) {
            next = std::numeric_limits<std::int64_t>::max();
        } else {
            next = v - value;
        }
        if (self_writes_.compare_exchange_weak(v, next)) return;
    }
}

std::int64_t ClipboardState::self_write_count() const { return self_writes_.load(); }

void ClipboardState::begin_copy_exchange() {
    // Counted before it runs, so a read that sees it running also sees it begun.
    exchanges_begun_.fetch_add(1);
    exchanges_running_.fetch_add(1);
}

void ClipboardState::end_copy_exchange() { exchanges_running_.fetch_sub(1); }

bool ClipboardState::copy_exchange_running() const { return exchanges_running_.load() > 0; }

std::uint64_t ClipboardState::copy_exchanges_begun() const { return exchanges_begun_.load(); }

void ClipboardState::suppress_clipboard_watch(const platform::Clock& clock) {
    auto until = clock.steady_now() + std::chrono::milliseconds(500);
    std::lock_guard g(deadline_mutex_);
    if (!deadline_ || *deadline_ < until) deadline_ = until;
}

bool ClipboardState::is_monitor_paused(const platform::Clock& clock) const {
    auto now = clock.steady_now();
    std::lock_guard g(deadline_mutex_);
    return deadline_ && now < *deadline_;
}

void ClipboardState::set_previous_app(PreviousApp app) {
    previous_window_.store(app.window);
    previous_pid_.store(app.pid);
}

PreviousApp ClipboardState::previous_app() const { return PreviousApp{previous_window_.load(), previous_pid_.load()}; }

bool ClipboardState::claim_purge(std::int64_t now, std::int64_t interval_seconds) {
    std::int64_t last = last_purge_.load();
    if (now - last < interval_seconds) return false;
    last_purge_.store(now);
    return true;
}

ClipboardState& clipboard_state(framework::App& app) { return *app.state().get_or_make<ClipboardState>(); }

}  // namespace nimbrel::clipboard
