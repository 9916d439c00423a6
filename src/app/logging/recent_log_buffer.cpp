#include "app/logging/recent_log_buffer.hpp"

#include <atomic>

namespace nimbrel::app {

bool RecentLogBuffer::try_push(std::string line) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || poisoned_) return false;
    if (lines_.size() < capacity_) {
        lines_.push_back(std::move(line));
    } else {
        lines_[head_] = std::move(line);
        head_ = (head_ + 1) % capacity_;
        wrapped_ = true;
    }
    return true;
}

std::string RecentLogBuffer::tail() const {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || poisoned_) return "";
    std::string out;
    bool first = true;
    auto append = [&](const std::string& l) {
        if (!first) out += '\n';
        first = false;
        out += l;
    };
    if (wrapped_) {
        for (std::size_t i = head_; i < lines_.size(); ++i) append(lines_[i]);
        for (std::size_t i = 0; i < head_; ++i) append(lines_[i]);
    } else {
        for (const auto& l : lines_) append(l);
    }
    return out;
}

void RecentLogBuffer::poison() {
    std::lock_guard g(mutex_);
    poisoned_ = true;
}

namespace {
std::atomic<RecentLogBuffer*> g_ring{nullptr};
std::mutex g_ring_create;
}  // namespace

RecentLogBuffer* recent_log_buffer() { return g_ring.load(std::memory_order_acquire); }

void create_recent_log_buffer() {
    std::lock_guard g(g_ring_create);
    if (g_ring.load() == nullptr) g_ring.store(new RecentLogBuffer(200), std::memory_order_release);  // lives for the process
}

std::string recent_log_tail() {
    auto* ring = recent_log_buffer();
    return ring == nullptr ? std::string() : ring->tail();
}

}  // namespace nimbrel::app
