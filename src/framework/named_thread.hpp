#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace nimbrel::framework {

// Work every thread of the program runs first (an alternate signal stack, for instance).
using ThreadStartHook = void (*)();
void add_thread_start_hook(ThreadStartHook hook);
void run_thread_start_hooks();

// Starts a detached thread with the given name. When the system refuses the thread, the
// process ends through the panic path with "spawn <name>: <error>".
void spawn_named_thread(const std::string& name, std::function<void()> body);

// Starts a joinable thread with the given name; throws std::system_error when refused.
std::thread start_thread(const std::string& name, std::function<void()> body);

// Runs the body on a new thread with the given stack size and waits for it to end; throws
// std::system_error when the system refuses the thread.
void run_joined(const std::string& name, std::size_t stack_size, std::function<void()> body);

}  // namespace nimbrel::framework
