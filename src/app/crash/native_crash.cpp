#include "app/crash/native_crash.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "app/crash/crash_record.hpp"
#include "app/crash/module_table.hpp"
#include "app/crash/os_build.hpp"
#include "app/logging/log_cells.hpp"
#include "app/logging/recent_log_buffer.hpp"
#include "base/identity.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"
#include "framework/panic.hpp"

namespace nimbrel::app {
namespace {

constexpr std::size_t kSignalCount = sizeof(kCrashSignals) / sizeof(kCrashSignals[0]);
struct sigaction g_previous[kSignalCount];
std::atomic<bool> g_installed{false};

// Who writes the native record: 0 nobody yet, 1 writing, 2 finished (or never to come).
std::atomic<int> g_record_state{0};
std::atomic<long> g_writer_tid{0};

// Everything the handler writes into is reserved here and touched at installation.
char g_tail[RecentLogBuffer::kMirrorBytes];
char g_out[8192];
char g_path[4096];
char g_message[1024];
char g_os_build[256];
std::size_t g_os_build_length = 0;
bool g_os_build_present = false;

struct MemoryTarget {
    char* data;
    std::size_t capacity;
    std::size_t used;
};

bool memory_sink(void* context, const char* data, std::size_t size) noexcept {
    auto* t = static_cast<MemoryTarget*>(context);
    std::size_t room = t->capacity - t->used;
    std::size_t n = size < room ? size : room;
    std::memcpy(t->data + t->used, data, n);
    t->used += n;
    return n == size;
}

std::size_t signal_index(int signal) noexcept {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (kCrashSignals[i] == signal) return i;
    }
    return kSignalCount;
}

std::uintptr_t program_counter(const siginfo_t* info, void* context) noexcept {
#if defined(__x86_64__)
    if (context != nullptr) return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (context != nullptr) return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
    (void)context;
#endif
    return info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
}

// mkdir -p on a path held in writable memory.
void make_folders(char* path, std::size_t length) noexcept {
    for (std::size_t i = 1; i <= length; ++i) {
        if (i == length || path[i] == '/') {
            char saved = path[i];
            path[i] = '\0';
            ::mkdir(path, 0700);
            path[i] = saved;
        }
    }
}

bool append(std::size_t& used, const char* text, std::size_t size) noexcept {
    if (used + size + 1 > sizeof g_path) return false;
    std::memcpy(g_path + used, text, size);
    used += size;
    g_path[used] = '\0';
    return true;
}

// Builds and writes the record with async-signal-safe calls only.
void write_native_record(int signal, const siginfo_t* info, void* context, long tid) noexcept {
    const std::filesystem::path* log_dir = log_dir_cell().get();
    if (log_dir == nullptr) return;  // "logging not initialised": no record

    timespec moment{};
    ::clock_gettime(CLOCK_REALTIME, &moment);
    char timestamp[40];
    std::size_t timestamp_length =
        sigsafe::format_record_timestamp(moment.tv_sec, static_cast<std::uint32_t>(moment.tv_nsec), timestamp);

    std::uintptr_t pc = program_counter(info, context);
    std::size_t module_length = 0;
    const char* module_name = nullptr;
    std::size_t module_name_length = 0;
    const char* module_path = pc != 0 ? crash_module_for(pc, module_length, module_name, module_name_length) : nullptr;
    if (module_path != nullptr && module_name_length == 0) module_path = nullptr;

    MemoryTarget message_target{g_message, sizeof g_message, 0};
    char scratch[256];
    sigsafe::Out message(scratch, sizeof scratch, memory_sink, &message_target);
    message.put("Native exception: code=0x");
    message.hex_upper(static_cast<std::uint64_t>(signal), 8);
    message.put(" address=0x");
    message.hex_upper(pc, 16);
    message.put(" module=");
    if (module_path != nullptr) {
        message.put(module_path, module_length);
    } else {
        message.put_char('?');
    }
    message.put(" thread=");
    message.decimal(static_cast<std::uint64_t>(tid));
    message.put(" signal=");
    message.put(crash_signal_name(signal));
    message.put(" fault_address=0x");
    message.hex_upper(info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0, 16);
    message.flush();

    char code[16];
    MemoryTarget code_target{code, sizeof code, 0};
    char code_scratch[16];
    sigsafe::Out code_out(code_scratch, sizeof code_scratch, memory_sink, &code_target);
    code_out.put("0x");
    code_out.hex_upper(static_cast<std::uint64_t>(signal), 8);
    code_out.flush();

    std::size_t tail_length = recent_log_tail_signal_safe(g_tail, sizeof g_tail);
    const std::string* version = app_version_cell().get();

    std::array<RecordField, 12> fields{};
    fields[0] = {kNativeCrashKind, sigsafe::length(kNativeCrashKind), true};
    fields[1] = {timestamp, timestamp_length, true};
    fields[2] = version != nullptr ? RecordField{version->data(), version->size(), true} : RecordField{"", 0, true};
    fields[3] = {base::kOsName, sigsafe::length(base::kOsName), true};
    fields[4] = {base::kArchName, sigsafe::length(base::kArchName), true};
    fields[5] = {g_message, message_target.used, true};
    fields[6] = {};
    fields[7] = {};
    fields[8] = {g_tail, tail_length, true};
    fields[9] = {code, code_target.used, true};
    fields[10] = module_path != nullptr ? RecordField{module_name, module_name_length, true} : RecordField{};
    fields[11] = g_os_build_present ? RecordField{g_os_build, g_os_build_length, true} : RecordField{};

    std::size_t used = 0;
    const char* dir = log_dir->c_str();
    if (!append(used, dir, sigsafe::length(dir)) || !append(used, "/crashes", 8)) return;
    make_folders(g_path, used);
    std::uint64_t sequence = crash_file_sequence().fetch_add(1);
    timespec named{};
    ::clock_gettime(CLOCK_REALTIME, &named);
    char name[64];
    std::size_t name_length =
        sigsafe::format_crash_file_name(named.tv_sec, static_cast<std::uint32_t>(named.tv_nsec), sequence, name);
    if (!append(used, "/", 1) || !append(used, name, name_length)) return;

    int fd = ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    sigsafe::Out out(g_out, sizeof g_out, sigsafe::fd_sink, &fd);
    render_crash_record(out, fields);
    out.flush();
    ::close(fd);
}

// Whatever happens while the record is written, the process ends within this time.
void arm_watchdog() noexcept {
    struct sigaction alarm_default {};
    alarm_default.sa_handler = SIG_DFL;
    ::sigemptyset(&alarm_default.sa_mask);
    ::sigaction(SIGALRM, &alarm_default, nullptr);
    ::alarm(10);
}

void crash_signal_handler(int signal, siginfo_t* info, void* context) {
    int saved_errno = errno;
    long tid = ::syscall(SYS_gettid);
    if (!native_crash_written().exchange(true)) {
        g_writer_tid.store(tid);
        g_record_state.store(1);
        arm_watchdog();
        write_native_record(signal, info, context, tid);
        g_record_state.store(2);
    } else if (g_writer_tid.load() != tid) {
        // Another thread is writing the record: let it finish, within bounds, before this
        // thread's signal ends the process.
        for (int i = 0; i < 300 && g_record_state.load() != 2; ++i) {
            timespec pause{0, 10'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
    // Hand the signal back to what was there before (normally the default action). A fault
    // raised by an instruction comes back when the handler returns; a sent one is raised again.
    std::size_t index = signal_index(signal);
    if (index < kSignalCount) {
        struct sigaction previous = g_previous[index];
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
        ::sigaction(signal, &previous, nullptr);
    }
    if (info == nullptr || info->si_code <= 0) ::raise(signal);
    errno = saved_errno;
}

[[noreturn]] void on_terminate() {
    std::string message = "std::terminate called without an active exception";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = std::string("uncaught exception: ") + e.what();
        } catch (...) {
            message = "uncaught exception of unknown type";
        }
    }
    framework::panic_unlocated(std::move(message));
}

struct ThreadSignalStack {
    void* base = nullptr;
    std::size_t size = 0;
    ~ThreadSignalStack() {
        if (base == nullptr) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(base, size);
    }
};
thread_local ThreadSignalStack t_signal_stack;

}  // namespace

const char* crash_signal_name(int signal) noexcept {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "SIG?";
    }
}

void install_thread_signal_stack() {
    if (t_signal_stack.base != nullptr) return;
    stack_t current{};
    // A stack someone else gave this thread stays.
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t size = 64 * 1024;
    long minimum = ::sysconf(_SC_MINSIGSTKSZ);
    if (minimum > 0 && size < 4 * static_cast<std::size_t>(minimum)) {
        size = (4 * static_cast<std::size_t>(minimum) + page - 1) / page * page;
    }
    // One guard page below the stack, so an overflow of the handler itself faults cleanly.
    void* memory = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    ::mprotect(memory, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = size;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, size + page);
        return;
    }
    t_signal_stack.base = memory;
    t_signal_stack.size = size + page;
}

void install_crash_handlers() {
    if (g_installed.exchange(true)) return;
    // Make every process-wide object the handler reads exist now, outside any handler.
    (void)log_dir_cell();
    (void)app_version_cell();
    (void)crash_file_sequence();
    (void)native_crash_written();
    std::memset(g_tail, 0, sizeof g_tail);
    std::memset(g_out, 0, sizeof g_out);
    std::memset(g_path, 0, sizeof g_path);
    std::memset(g_message, 0, sizeof g_message);
    if (auto build = cached_os_build()) {
        g_os_build_length = build->size() < sizeof g_os_build ? build->size() : sizeof g_os_build;
        std::memcpy(g_os_build, build->data(), g_os_build_length);
        g_os_build_present = true;
    }
    refresh_crash_module_table();

    install_thread_signal_stack();
    framework::add_thread_start_hook(&install_thread_signal_stack);

    struct sigaction action {};
    action.sa_sigaction = crash_signal_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (int s : kCrashSignals) ::sigaddset(&action.sa_mask, s);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (::sigaction(kCrashSignals[i], &action, &g_previous[i]) != 0) {
            framework::log::warn("nimbrel_lib::logging", std::string("[crash] sigaction(") + crash_signal_name(kCrashSignals[i]) +
                                                  ") failed; such crashes will not be recorded");
        }
    }
    std::set_terminate(on_terminate);
}

// The panic path marks the native record as settled, so a signal that follows a panic neither
// writes nor waits.
void mark_native_record_settled() noexcept { g_record_state.store(2); }

}  // namespace nimbrel::app
