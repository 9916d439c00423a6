#include "app/logging/recent_log_buffer.hpp"

#include <atomic>

namespace nimbrel::app {

RecentLogBuffer::RecentLogBuffer(std::size_t capacity)
    : capacity_(capacity),
      mirror_(new std::atomic<char>[kMirrorBytes]),
      mirror_starts_(new std::atomic<std::uint64_t>[capacity == 0 ? 1 : capacity]) {
    // Touch the mirror now so a crash handler never meets an unbacked page.
    for (std::size_t i = 0; i < kMirrorBytes; ++i) mirror_[i].store(0, std::memory_order_relaxed);
    for (std::size_t i = 0; i < (capacity == 0 ? 1 : capacity); ++i) mirror_starts_[i].store(0, std::memory_order_relaxed);
}

bool RecentLogBuffer::try_push(std::string line) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || poisoned_) return false;
    if (capacity_ == 0) return true;
    mirror_push(line);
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
    mirror_poisoned_.store(true);
}

// Called with the lock held, so pushes never overlap; readers check the sequence count.
void RecentLogBuffer::mirror_push(const std::string& line) noexcept {
    std::size_t size = line.size() < kMirrorLineLimit ? line.size() : kMirrorLineLimit;
    std::uint32_t seq = mirror_sequence_.load(std::memory_order_relaxed);
    mirror_sequence_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    std::uint64_t end = mirror_end_.load(std::memory_order_relaxed);
    std::uint64_t lines = mirror_lines_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < size; ++i) mirror_[(end + i) % kMirrorBytes].store(line[i], std::memory_order_relaxed);
    mirror_[(end + size) % kMirrorBytes].store('\n', std::memory_order_relaxed);
    mirror_starts_[lines % capacity_].store(end, std::memory_order_relaxed);
    mirror_end_.store(end + size + 1, std::memory_order_relaxed);
    mirror_lines_.store(lines + 1, std::memory_order_relaxed);
    mirror_sequence_.store(seq + 2, std::memory_order_release);
}

std::size_t RecentLogBuffer::signal_safe_tail(char* out, std::size_t capacity) const noexcept {
    if (capacity_ == 0) return 0;
    // A bounded number of tries: the interrupted thread may be the one pushing.
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (mirror_poisoned_.load(std::memory_order_relaxed)) return 0;
        std::uint32_t before = mirror_sequence_.load(std::memory_order_acquire);
        if ((before & 1u) != 0) continue;
        std::uint64_t end = mirror_end_.load(std::memory_order_relaxed);
        std::uint64_t lines = mirror_lines_.load(std::memory_order_relaxed);
        std::uint64_t kept = lines < capacity_ ? lines : capacity_;
        std::size_t length = 0;
        // The oldest of the kept lines that is still whole in the byte ring and fits the output.
        for (std::uint64_t i = lines - kept; i < lines; ++i) {
            std::uint64_t start = mirror_starts_[i % capacity_].load(std::memory_order_relaxed);
            std::uint64_t span = end - start;  // includes the final line feed
            if (start > end || span > kMirrorBytes || span - 1 > capacity) continue;
            length = static_cast<std::size_t>(span - 1);
            for (std::size_t k = 0; k < length; ++k) {
                out[k] = mirror_[(start + k) % kMirrorBytes].load(std::memory_order_relaxed);
            }
            break;
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (mirror_sequence_.load(std::memory_order_relaxed) == before) return length;
    }
    return 0;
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

std::size_t recent_log_tail_signal_safe(char* out, std::size_t capacity) noexcept {
    auto* ring = recent_log_buffer();
    return ring == nullptr ? 0 : ring->signal_safe_tail(out, capacity);
}

}  // namespace nimbrel::app
