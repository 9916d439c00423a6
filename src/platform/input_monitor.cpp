#include "platform/input_monitor.hpp"

#include <mutex>

namespace nimbrel::platform {
namespace {

std::mutex g_mutex;
std::shared_ptr<InputMonitor> g_monitor;

}  // namespace

void set_desktop_input_monitor(std::shared_ptr<InputMonitor> monitor) {
    std::lock_guard g(g_mutex);
    g_monitor = std::move(monitor);
}

std::shared_ptr<InputMonitor> desktop_input_monitor() {
    std::lock_guard g(g_mutex);
    return g_monitor;
}

}  // namespace nimbrel::platform
