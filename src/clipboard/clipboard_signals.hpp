#pragma once
#include <cstdint>

#include "platform/clock.hpp"

namespace nimbrel::clipboard {

// The program's own clipboard writes that the monitor has not seen yet. A writer raises it right
// before a write that will happen and takes the raise back when the write fails, so that only a
// real change of ours is dropped by the monitor.
void raise_self_write_count();
// Takes back one raise; never goes below 0 (the monitor may have consumed it already).
void undo_self_write_count();
// The monitor's exchange with 0 after each committed change.
std::int64_t take_self_write_count();
// The features that put the user's clipboard back subtract what they read (saturating).
void subtract_self_write_count(std::int64_t value);
std::int64_t self_write_count();

// Postpones the monitor's next reading to at least now + 500 ms (screenshot copies).
void suppress_clipboard_watch(const platform::Clock& clock);
// True while the watch deadline lies ahead.
bool is_monitor_paused(const platform::Clock& clock);
// Test support: forgets the deadline and the count.
void reset_clipboard_signals_for_tests();

}  // namespace nimbrel::clipboard
