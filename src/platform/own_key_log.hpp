#pragma once
#include <chrono>
#include <cstdint>

namespace nimbrel::platform {

// The keys this program itself sends through the input extension (paste shortcuts), so that the
// keystroke overlay can leave them out: synthetic keys from other programs still show.
// Entries older than one second are forgotten. Thread-safe.
void note_own_key(std::uint8_t keycode, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// True (and the entry is used up) when a key press of `keycode` was sent by this program.
bool claim_own_key(std::uint8_t keycode, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace nimbrel::platform
