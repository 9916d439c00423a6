#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "framework/app.hpp"
#include "platform/clock.hpp"
#include "platform/desktop_windows.hpp"

namespace nimbrel::clipboard {

// The window in front before the program took the focus, and its process.
struct PreviousApp {
    platform::NativeWindow window = 0;
    std::uint32_t pid = 0;
};

// The clipboard state the monitor, the writers, the paste flow and the store share across threads.
// One object per App (see clipboard_state()), so each App, and each test, starts from nothing.
class ClipboardState {
public:
    // The program's own clipboard writes that the monitor has not seen yet. A writer raises it
    // right before a write that will happen and takes the raise back when the write fails, so that
    // only a real change of ours is dropped by the monitor.
    void raise_self_write_count();
    // Takes back one raise; never goes below 0 (the monitor may have consumed it already).
    void undo_self_write_count();
    // The monitor's exchange with 0 after each committed change.
    std::int64_t take_self_write_count();
    // The features that put the user's clipboard back subtract what they read (saturating).
    void subtract_self_write_count(std::int64_t value);
    std::int64_t self_write_count() const;

    // The program's own Ctrl+C of another application's selection (the translation's copy
    // exchange) puts that application's copy on the clipboard for a moment. It is not the user's
    // copy: the monitor reads nothing while an exchange runs and drops a read that one overlapped.
    void begin_copy_exchange();
    void end_copy_exchange();
    bool copy_exchange_running() const;
    // How many exchanges have begun, so that a read can tell whether one began while it ran.
    std::uint64_t copy_exchanges_begun() const;

    // Postpones the monitor's next reading to at least now + 500 ms (screenshot copies).
    void suppress_clipboard_watch(const platform::Clock& clock);
    // True while the watch deadline lies ahead.
    bool is_monitor_paused(const platform::Clock& clock) const;

    void set_previous_app(PreviousApp app);
    PreviousApp previous_app() const;

    // True when the last purge started at least interval_seconds before now (seconds since the
    // epoch; none yet counts as 0); the purge then counts as started now. Two callers testing at
    // once may both get true.
    bool claim_purge(std::int64_t now, std::int64_t interval_seconds);

private:
    std::atomic<std::int64_t> self_writes_{0};
    std::atomic<int> exchanges_running_{0};
    std::atomic<std::uint64_t> exchanges_begun_{0};
    mutable std::mutex deadline_mutex_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::atomic<platform::NativeWindow> previous_window_{0};
    std::atomic<std::uint32_t> previous_pid_{0};
    std::atomic<std::int64_t> last_purge_{0};
};

// The App's clipboard state, made on first use.
ClipboardState& clipboard_state(framework::App& app);

}  // namespace nimbrel::clipboard
