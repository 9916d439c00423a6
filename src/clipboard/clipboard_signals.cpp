#include "clipboard/clipboard_signals.hpp"

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>

namespace nimbrel::clipboard {
namespace {

std::atomic<std::int64_t> g_self_writes{0};
std::mutex g_deadline_mutex;
std::optional<std::chrono::steady_clock::time_point> g_deadline;

}  // namespace

void raise_self_write_count() {
    std::int64_t v = g_self_writes.load();
    while (v < std::numeric_limits<std::int64_t>::max() && !g_self_writes.compare_exchange_weak(v, v + 1)) {
    }
}

void undo_self_write_count() {
    std::int64_t v = g_self_writes.load();
    while (v > 0 && !g_self_writes.compare_exchange_weak(v, v - 1)) {
    }
}

std::int64_t take_self_write_count() { return g_self_writes.exchange(0); }

void subtract_self_write_count(std::int64_t value) {
    std::int64_t v = g_self_writes.load();
    for (;;) {
        std::int64_t next;
        if (value > 0 && v < std::numeric_limits<std::int64_t>::min() + value) {
            next = std::numeric_limits<std::int64_t>::min();
        } else if (value < 0 && v > std::numeric_limits<std::int64_t>::max() + value) {
            next = std::numeric_limits<std::int64_t>::max();
        } else {
            next = v - value;
        }
        if (g_self_writes.compare_exchange_weak(v, next)) return;
    }
}

std::int64_t self_write_count() { return g_self_writes.load(); }

void suppress_clipboard_watch(const platform::Clock& clock) {
    auto until = clock.steady_now() + std::chrono::milliseconds(500);
    std::lock_guard g(g_deadline_mutex);
    if (!g_deadline || *g_deadline < until) g_deadline = until;
}

bool is_monitor_paused(const platform::Clock& clock) {
    auto now = clock.steady_now();
    std::lock_guard g(g_deadline_mutex);
    return g_deadline && now < *g_deadline;
}

void reset_clipboard_signals_for_tests() {
    g_self_writes = 0;
    std::lock_guard g(g_deadline_mutex);
    g_deadline.reset();
}

}  // namespace nimbrel::clipboard
