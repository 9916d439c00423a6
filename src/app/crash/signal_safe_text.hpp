#pragma once
#include <cstddef>
#include <cstdint>

// Text building for code that may run inside a signal handler: no allocation, no locks, no
// library calls beyond plain memory access. Everything writes into caller-provided memory.
namespace nimbrel::app::sigsafe {

std::size_t length(const char* text) noexcept;

// An output buffer that hands full chunks to a sink (a file descriptor, or memory in tests).
class Out {
public:
    using Sink = bool (*)(void* context, const char* data, std::size_t size) noexcept;

    Out(char* buffer, std::size_t capacity, Sink sink, void* context) noexcept
        : buffer_(buffer), capacity_(capacity), sink_(sink), context_(context) {}

    void put(const char* data, std::size_t size) noexcept;
    void put(const char* text) noexcept { put(text, length(text)); }
    void put_char(char c) noexcept;
    void decimal(std::uint64_t value) noexcept;
    void signed_decimal(std::int64_t value) noexcept;
    // Upper-case hexadecimal, zero-padded to `digits` (more digits when the value needs them).
    void hex_upper(std::uint64_t value, int digits) noexcept;
    // A quoted JSON string with standard escaping; invalid UTF-8 bytes become U+FFFD each.
    void json_string(const char* data, std::size_t size) noexcept;
    // Hands everything buffered to the sink; false when the sink failed at any point.
    bool flush() noexcept;
    bool ok() const noexcept { return ok_; }

private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    Sink sink_;
    void* context_;
    bool ok_ = true;
};

// A sink writing to a file descriptor with write(2), retrying on EINTR and short writes.
bool fd_sink(void* fd_pointer, const char* data, std::size_t size) noexcept;

// Broken-down UTC time of a moment given as seconds and nanoseconds since the Unix epoch.
struct UtcTime {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
    std::uint32_t nanos;
};
UtcTime utc_time(std::int64_t seconds, std::uint32_t nanos) noexcept;

// "2026-12-14T19:15:02.123456700+00:00": the fraction has 0, 3, 6 or 9 digits, the fewest that
// show the nanoseconds exactly. `out` must hold 40 bytes; returns the length (no terminator).
std::size_t format_record_timestamp(std::int64_t seconds, std::uint32_t nanos, char* out) noexcept;

// "crash-20261214-191502.123456700-000000.json"; `out` must hold 64 bytes; returns the length.
std::size_t format_crash_file_name(std::int64_t seconds, std::uint32_t nanos, std::uint64_t sequence,
                                   char* out) noexcept;

}  // namespace nimbrel::app::sigsafe
