// A small program built from the program's libraries that crashes on request, for the end-to-end
// crash tests: it sets up the log folder, file logging and the crash handlers the way the
// program does, logs a few lines, then fails in the way its argument names.
//
//   crash_child null        a null pointer written to on the main thread
//   crash_child overflow    a stack overflow on a program thread
//   crash_child panic       the program's fatal-error function
//   crash_child page-loop N a page reporting N uncaught errors through the command table
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/app_folders.hpp"
#include "app/command_table.hpp"
#include "app/crash/native_crash.hpp"
#include "app/crash/os_build.hpp"
#include "app/crash/panic_hook.hpp"
#include "app/logging/init_logging.hpp"
#include "app/logging/log_cells.hpp"
#include "base/identity.hpp"
#include "framework/app.hpp"
#include "framework/invocation.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"
#include "framework/panic.hpp"
#include "platform/linux/linux_platform.hpp"

namespace {

std::atomic<int> g_limit{1 << 30};

[[gnu::noinline]] int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth > g_limit.load()) return 0;
    return recurse(depth + 1) + frame[0];
}

[[gnu::noinline]] void write_through_null() {
    // The pointer itself is volatile so the optimiser cannot see that it is null.
    volatile int* volatile p = nullptr;
    *p = 42;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nimbrel;
    if (argc < 2) {
        std::fputs("usage: crash_child null|overflow|panic|page-loop N\n", stderr);
        return 2;
    }
    std::string mode = argv[1];
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);

    auto platform = platform::linux_backend::make_linux_platform();
    (void)app::cached_os_build();
    auto log_dir = platform::log_folder(*platform.env);
    app::log_dir_cell().set(log_dir);
    app::app_version_cell().set(base::kVersion);
    app::install_crash_handlers();
    app::LoggingOptions options;
    auto guard = app::init_logging(log_dir, base::kVersion, options);
    app::install_panic_hook();
    framework::log::info("nimbrel_lib", "[CrashChild] ready to fail: " + mode);
    framework::log::warn("nimbrel_lib", "[CrashChild] last line before the fault");
    framework::log::flush();

    if (mode == "null") write_through_null();
    if (mode == "overflow") {
        framework::spawn_named_thread("overflow-worker", [] { recurse(0); });
        std::this_thread::sleep_for(std::chrono::seconds(60));
    }
    if (mode == "panic") framework::panic("crash child panics on request");
    if (mode == "page-loop" && argc > 2) {
        auto application = std::make_shared<framework::App>(platform);
        int count = std::atoi(argv[2]);
        for (int i = 0; i < count; ++i) {
            nlohmann::json args = {{"kind", "frontend_uncaught"},
                                   {"message", "Error: loop " + std::to_string(i)},
                                   {"location", "app://localhost/index.js:1:1"},
                                   {"stack", "Error: loop\n    at tick (index.js:1:1)"}};
            app::invoke_handler(framework::Invocation{"record_frontend_crash", args, "main", application,
                                                      framework::Reply([](bool, nlohmann::json) {})});
        }
        framework::log::flush();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    std::fprintf(stderr, "crash_child: unknown mode %s\n", mode.c_str());
    return 2;
}
