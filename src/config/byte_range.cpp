#include "config/byte_range.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace nimbrel::config {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<std::uintmax_t> number(std::string_view s) {
    std::uintmax_t v = 0;
    if (s.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

RangeKind parse_byte_range(std::string_view header, std::uintmax_t size, ByteRange& out, std::uintmax_t open_limit) {
    header = trim(header);
    constexpr std::string_view kUnit = "bytes=";
    if (header.size() < kUnit.size()) return RangeKind::None;
    for (std::size_t i = 0; i < kUnit.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(header[i])) != kUnit[i]) return RangeKind::None;
    }
    const std::string_view ranges = trim(header.substr(kUnit.size()));
    if (ranges.find(',') != std::string_view::npos) return RangeKind::None;
    const auto dash = ranges.find('-');
    if (dash == std::string_view::npos) return RangeKind::None;
    const std::string_view a = trim(ranges.substr(0, dash));
    const std::string_view b = trim(ranges.substr(dash + 1));
    if (a.empty()) {
        auto suffix = number(b);
        if (!suffix) return RangeKind::None;
        if (*suffix == 0 || size == 0) return RangeKind::Unsatisfiable;
        out.first = size - std::min(*suffix, size);
        out.last = size - 1;
        return RangeKind::Satisfiable;
    }
    auto first = number(a);
    if (!first) return RangeKind::None;
    std::optional<std::uintmax_t> last;
    if (!b.empty()) {
        last = number(b);
        if (!last || *last < *first) return RangeKind::None;
    }
    if (*first >= size) return RangeKind::Unsatisfiable;
    out.first = *first;
    // Without an end, at most open_limit bytes (written so that no limit cannot overflow).
    const std::uintmax_t to_end = size - 1 - *first;
    out.last = last ? std::min(*last, size - 1) : *first + std::min(to_end, open_limit == 0 ? 0 : open_limit - 1);
    return RangeKind::Satisfiable;
}

}  // namespace nimbrel::config
