#pragma once
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace nimbrel::app {

// The last lines logged, for crash records. Both sides only try the lock: a crash handler that
// runs while the lock is held still completes, at the price of a lost line or an empty tail.
class RecentLogBuffer {
public:
    explicit RecentLogBuffer(std::size_t capacity = 200) : capacity_(capacity) {}

    // Appends a line unless the lock is busy or poisoned; false when the line was dropped.
    bool try_push(std::string line);
    // The lines oldest first joined by line feeds; "" when busy or poisoned.
    std::string tail() const;
    // Marks the buffer poisoned, as when a holder failed while holding the lock.
    void poison();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::size_t capacity_;
    std::size_t head_ = 0;
    bool wrapped_ = false;
    bool poisoned_ = false;
};

// The process-wide ring, created by init_logging; null before.
RecentLogBuffer* recent_log_buffer();
void create_recent_log_buffer();
// The tail of the process-wide ring, "" when it does not exist.
std::string recent_log_tail();

}  // namespace nimbrel::app
