// Feeds arbitrary Range headers and file sizes to the byte-range reader of the loopback servers:
// the page's media player, or anything that reaches the port, writes the header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "config/byte_range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel::config;
    if (size < 16) return 0;
    std::uintmax_t file_size = 0, open_limit = 0;
    std::memcpy(&file_size, data, 8);
    std::memcpy(&open_limit, data + 8, 8);
    // Small sizes and limits as often as huge ones.
    if (data[0] & 1) file_size %= 4096;
    if (data[8] & 1) open_limit %= 4096;
    const std::string_view header(reinterpret_cast<const char*>(data + 16), size - 16);
    ByteRange range{7, 7};
    const auto kind = parse_byte_range(header, file_size, range, open_limit);
    if (kind != RangeKind::Satisfiable) {
        // Nothing is written for a range that is not answered.
        if (range.first != 7 || range.last != 7) __builtin_trap();
        return 0;
    }
    // A satisfiable range lies inside the file and is never empty.
    if (file_size == 0 || range.first > range.last || range.last >= file_size) __builtin_trap();
    // An open range ("a-") is cut to the limit (one byte at least).
    const auto trimmed = header.find_last_not_of(" \t\r\n\v\f");
    if (trimmed != std::string_view::npos && header[trimmed] == '-' &&
        range.last - range.first >= (open_limit == 0 ? 1 : open_limit)) {
        __builtin_trap();
    }
    return 0;
}
