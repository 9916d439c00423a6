#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "framework/panic.hpp"

namespace nimbrel::app {

// The panic hook body: writes a panic record (message, "file:line", the stack of the panicking
// thread, the recent log tail), marks the native record as written so the signal that may follow
// adds none, then runs the hook that was installed before.
void panic_hook(const framework::PanicInfo& info, const framework::PanicHook& previous);

// Installs panic_hook once per process, chained to the hook in place.
void install_panic_hook();

// The calling thread's stack, one numbered frame per line ("3: nimbrel::app::setup_app + 0x1f
// (nimbrel)"), cut to max_bytes; none when no frame can be captured.
std::optional<std::string> capture_backtrace(std::size_t max_bytes);

}  // namespace nimbrel::app
