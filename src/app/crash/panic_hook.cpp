#include "app/crash/panic_hook.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <fmt/format.h>

#include "app/crash/crash_record.hpp"
#include "app/crash/native_crash.hpp"
#include "base/sanitize.hpp"

namespace nimbrel::app {
namespace {

std::string symbol_name(const char* mangled) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
    std::free(demangled);
    return name;
}

std::string file_name_of(const char* path) {
    std::string p = path != nullptr ? path : "";
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

[[gnu::noinline]] std::optional<std::string> capture_backtrace(std::size_t max_bytes) {
    void* frames[64];
    int count = ::backtrace(frames, 64);
    if (count <= 0) return std::nullopt;
    std::string text;
    // Frame 0 is this function; the caller's frames follow.
    for (int i = 1; i < count; ++i) {
        auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        Dl_info info{};
        std::string line;
        if (::dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr) {
            auto offset = address - reinterpret_cast<std::uintptr_t>(info.dli_saddr);
            line = fmt::format("{}: {} + 0x{:x} ({})", i - 1, symbol_name(info.dli_sname), offset,
                               file_name_of(info.dli_fname));
        } else if (info.dli_fname != nullptr) {
            auto offset = address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
            line = fmt::format("{}: 0x{:x} ({} + 0x{:x})", i - 1, address, file_name_of(info.dli_fname), offset);
        } else {
            line = fmt::format("{}: 0x{:x}", i - 1, address);
        }
        if (!text.empty()) text += '\n';
        text += line;
        if (text.size() > max_bytes) break;
    }
    return std::string(base::utf8_prefix(base::to_valid_utf8(text), max_bytes));
}

[[gnu::noinline]] void panic_hook(const framework::PanicInfo& info, const framework::PanicHook& previous) {
    try {
        CrashRecord record = make_crash_record(kPanicCrashKind, info.message);
        if (!info.file.empty()) record.location = info.file + ":" + std::to_string(info.line);
        record.backtrace = capture_backtrace(kBacktraceLimit);
        (void)write_crash_record(record);
    } catch (...) {
        // A failed record must not stop the panic report below.
    }
    native_crash_written().store(true);
    mark_native_record_settled();
    if (previous) previous(info);
}

void install_panic_hook() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    framework::PanicHook previous = framework::take_panic_hook();
    framework::set_panic_hook([previous](const framework::PanicInfo& info) { panic_hook(info, previous); });
}

}  // namespace nimbrel::app
