#pragma once
#include <cstdint>
#include <string_view>

namespace nimbrel::config {

// The largest part of a file sent for a byte range without an end ("bytes=N-"); the answer's
// Content-Range tells the player where it stops, and it asks for the next part.
inline constexpr std::uintmax_t kOpenRangeLimit = 8u * 1024u * 1024u;

struct ByteRange {
    std::uintmax_t first = 0;
    std::uintmax_t last = 0;  // inclusive
};
enum class RangeKind { None, Satisfiable, Unsatisfiable };

// One "bytes=" range of a Range header against a file of this size: "a-b" (the end cut to the
// file), "a-" (at most open_limit bytes), "-n" (the last n). Several ranges or anything else
// read as no range at all; a start at or past the end is unsatisfiable.
RangeKind parse_byte_range(std::string_view header, std::uintmax_t size, ByteRange& out,
                           std::uintmax_t open_limit = kOpenRangeLimit);

}  // namespace nimbrel::config
