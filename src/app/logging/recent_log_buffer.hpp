#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nimbrel::app {

// The last lines logged, for crash records. Both sides only try the lock: a crash handler that
// runs while the lock is held still completes, at the price of a lost line or an empty tail.
class RecentLogBuffer {
public:
    explicit RecentLogBuffer(std::size_t capacity = 200);

    // Appends a line unless the lock is busy or poisoned; false when the line was dropped.
    bool try_push(std::string line);
    // The lines oldest first joined by line feeds; "" when busy or poisoned.
    std::string tail() const;
    // Marks the buffer poisoned, as when a holder failed while holding the lock.
    void poison();

    // The same tail for a signal handler: no lock, no allocation, only atomic loads from memory
    // reserved when the ring was made. Copies at most `capacity` bytes of whole lines into `out`
    // and returns the length; 0 when poisoned or when a write was in progress throughout.
    // Lines longer than kMirrorLineLimit are cut there in this copy.
    std::size_t signal_safe_tail(char* out, std::size_t capacity) const noexcept;
    static constexpr std::size_t kMirrorBytes = 128 * 1024;
    static constexpr std::size_t kMirrorLineLimit = 16 * 1024;

private:
    void mirror_push(const std::string& line) noexcept;

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::size_t capacity_;
    std::size_t head_ = 0;
    bool wrapped_ = false;
    bool poisoned_ = false;

    // The mirror: a byte ring of the newest lines (each followed by a line feed), the start
    // position of each of the last `capacity_` lines, and a sequence count that is odd while a
    // push is under way. Positions count bytes since the ring was made.
    std::unique_ptr<std::atomic<char>[]> mirror_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> mirror_starts_;
    std::atomic<std::uint64_t> mirror_end_{0};
    std::atomic<std::uint64_t> mirror_lines_{0};
    std::atomic<std::uint32_t> mirror_sequence_{0};
    std::atomic<bool> mirror_poisoned_{false};
};

// The process-wide ring, created by init_logging; null before.
RecentLogBuffer* recent_log_buffer();
void create_recent_log_buffer();
// The tail of the process-wide ring, "" when it does not exist.
std::string recent_log_tail();
// The signal-safe tail of the process-wide ring; 0 when it does not exist.
std::size_t recent_log_tail_signal_safe(char* out, std::size_t capacity) noexcept;

}  // namespace nimbrel::app
