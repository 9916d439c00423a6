#include "update/version.hpp"

#include <charconv>

namespace nimbrel::update {

std::array<std::uint64_t, 3> version_parts(std::string_view version) {
    std::array<std::uint64_t, 3> parts{0, 0, 0};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto dot = version.find('.');
        auto piece = version.substr(0, dot);
        std::size_t digits = 0;
        while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + digits, value);
        (void)end;
        parts[i] = (digits == 0 || ec != std::errc()) ? 0 : value;
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return parts;
}

int cmp_version(std::string_view a, std::string_view b) {
    auto x = version_parts(a);
    auto y = version_parts(b);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace nimbrel::update
