#pragma once
#include <csignal>

namespace nimbrel::app {

// The fatal signals that leave a crash record.
inline constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Installs, once per process: the signal handlers for the crash signals (on an alternate
// stack), an alternate stack for the calling thread and, through the thread-start hook, for
// every thread the program starts; the module table; and the std::terminate handler that sends
// uncaught exceptions down the panic path. Later calls do nothing.
void install_crash_handlers();

// Gives the calling thread its own alternate signal stack (once), so a stack overflow on it
// can still be recorded. Run by every program thread at its start.
void install_thread_signal_stack();

// Called by the panic path after its record: a signal that follows adds no record and does not
// wait for one.
void mark_native_record_settled() noexcept;

// "SIGSEGV" and so on; "SIG?" for others. Async-signal-safe.
const char* crash_signal_name(int signal) noexcept;

}  // namespace nimbrel::app
