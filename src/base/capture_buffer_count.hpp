#pragma once
#include <atomic>
#include <cstdint>

namespace nimbrel::base {

// Counts the picture buffers of the screen tools alive in the process (a grabbed screen, a
// decoded picture, a picture a window shows in place of its page), so that the end-to-end tests
// can see every one of them go once an overlay, editor or preview has closed. A buffer type
// holds one mark: each object of it counts from its construction (a copy or move too) to its
// destruction.
class CaptureBufferMark {
public:
    CaptureBufferMark() noexcept { counter().fetch_add(1, std::memory_order_relaxed); }
    CaptureBufferMark(const CaptureBufferMark&) noexcept { counter().fetch_add(1, std::memory_order_relaxed); }
    CaptureBufferMark& operator=(const CaptureBufferMark&) noexcept { return *this; }
    ~CaptureBufferMark() { counter().fetch_sub(1, std::memory_order_relaxed); }

    // The buffers alive now.
    static std::int64_t live() { return counter().load(std::memory_order_relaxed); }

private:
    static std::atomic<std::int64_t>& counter() {
        static std::atomic<std::int64_t> n{0};
        return n;
    }
};

}  // namespace nimbrel::base
