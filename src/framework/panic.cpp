#include "framework/panic.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace nimbrel::framework {
namespace {

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}

PanicHook& hook_slot() {
    static PanicHook hook = default_panic_report;
    return hook;
}

thread_local std::string t_thread_name;

}  // namespace

PanicHook take_panic_hook() {
    std::lock_guard g(hook_mutex());
    PanicHook taken = std::move(hook_slot());
    hook_slot() = default_panic_report;
    return taken;
}

void set_panic_hook(PanicHook hook) {
    std::lock_guard g(hook_mutex());
    hook_slot() = std::move(hook);
}

void default_panic_report(const PanicInfo& info) {
    std::fprintf(stderr, "\nthread '%s' panicked at %s:%u:%u:\n%s\n", info.thread_name.c_str(), info.file.c_str(),
                 info.line, info.column, info.message.c_str());
    std::fflush(stderr);
}

namespace {

[[noreturn]] void run_panic(const PanicInfo& info) {
    PanicHook hook;
    {
        std::lock_guard g(hook_mutex());
        hook = hook_slot();
    }
    if (hook) hook(info);
    std::_Exit(101);
}

}  // namespace

void panic(std::string message, std::source_location where) {
    run_panic(PanicInfo{std::move(message), where.file_name(), where.line(), where.column(), current_thread_name()});
}

void panic_unlocated(std::string message) {
    run_panic(PanicInfo{std::move(message), "", 0, 0, current_thread_name()});
}

std::string current_thread_name() {
    if (!t_thread_name.empty()) return t_thread_name;
    char buf[32] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0 && buf[0] != '\0') return buf;
    return "<unnamed>";
}

void set_current_thread_name(const std::string& name) {
    t_thread_name = name;
    // The kernel keeps at most 15 bytes of a thread name.
    std::string shortened = name.substr(0, 15);
    pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace nimbrel::framework
