#pragma once
#include <functional>
#include <source_location>
#include <string>

namespace nimbrel::framework {

struct PanicInfo {
    std::string message;
    std::string file;
    unsigned line = 0;
    unsigned column = 0;
    std::string thread_name;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Replaces the hook that runs before a panic ends the process and returns the previous one,
// so a new hook can chain to it.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

// The default report: "thread '<name>' panicked at <file>:<line>:<column>:" and the message,
// on standard error.
void default_panic_report(const PanicInfo& info);

// Ends the process through the panic path: the hook runs, then the process exits with 101.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// The same for a fault that has no source position of its own (std::terminate, an uncaught
// exception): the file is empty and the line 0.
[[noreturn]] void panic_unlocated(std::string message);

// The name of the calling thread as the program set it ("main" for the main thread).
std::string current_thread_name();
void set_current_thread_name(const std::string& name);

}  // namespace nimbrel::framework
