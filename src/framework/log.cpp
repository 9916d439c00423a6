#include "framework/log.hpp"

#include <atomic>
#include <mutex>

namespace nimbrel::framework::log {
namespace {
std::mutex g_mutex;
std::shared_ptr<Logger> g_logger;
std::atomic<Logger*> g_fast{nullptr};
}  // namespace

bool install(std::shared_ptr<Logger> logger) {
    std::lock_guard g(g_mutex);
    if (g_logger) return false;
    g_logger = std::move(logger);
    g_fast.store(g_logger.get(), std::memory_order_release);
    return true;
}

std::shared_ptr<Logger> installed() {
    std::lock_guard g(g_mutex);
    return g_logger;
}

void flush() {
    if (auto* l = g_fast.load(std::memory_order_acquire)) l->flush();
}

bool enabled(Level level, std::string_view target) {
    auto* l = g_fast.load(std::memory_order_acquire);
    return l != nullptr && l->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
    // The installed logger lives until the process ends, so the raw pointer stays valid.
    auto* l = g_fast.load(std::memory_order_acquire);
    if (l == nullptr || !l->enabled(level, target)) return;
    l->write(Record{level, target, message});
}

}  // namespace nimbrel::framework::log
