#include "app/startup/startup_trace.hpp"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "framework/log.hpp"

namespace nimbrel::app {
namespace {

// Milliseconds since the system booted, on the clock the kernel gives a process's start time in.
double boot_ms() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// When the kernel created this process (field 22 of /proc/self/stat, in clock ticks since boot);
// none when it cannot be read.
double process_created_boot_ms() {
    std::ifstream in("/proc/self/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name (field 2) may hold spaces; fields are counted after its closing ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) start_ticks = std::stoull(field);
    }
    const long hz = sysconf(_SC_CLK_TCK);
    if (start_ticks == 0 || hz <= 0) return -1;
    return static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(hz);
}

struct Trace {
    std::mutex mutex;
    double created = process_created_boot_ms();
    std::vector<std::pair<std::string, double>> marks;
    bool reported = false;
};

Trace& trace() {
    static Trace t;
    return t;
}

double since_created(Trace& t) { return boot_ms() - t.created; }

// The marks as "<step> <ms>" joined by ", "; the caller holds the trace's lock.
std::string joined_marks(const Trace& t) {
    std::string out;
    for (const auto& [step, at] : t.marks) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{} {:.0f}", step, at);
    }
    return out;
}

}  // namespace

void startup_mark(std::string_view step) {
    auto& t = trace();
    std::lock_guard g(t.mutex);
    if (t.created < 0) return;
    const double at = since_created(t);
    if (t.reported) {
        framework::log::info("nimbrel_lib::startup", fmt::format("[Startup] {} {:.0f} ms", step, at));
        return;
    }
    t.marks.emplace_back(std::string(step), at);
}

std::string startup_trace_text() {
    auto& t = trace();
    std::lock_guard g(t.mutex);
    return joined_marks(t);
}

void startup_trace_report() {
    std::string text;
    {
        // Read and cleared under one lock: a mark from another thread lands either in this line
        // or, once reported is set, in a line of its own.
        auto& t = trace();
        std::lock_guard g(t.mutex);
        text = joined_marks(t);
        t.marks.clear();
        t.reported = true;
    }
    if (!text.empty()) framework::log::info("nimbrel_lib::startup", "[Startup] ms after the process was created: " + text);
}

}  // namespace nimbrel::app
