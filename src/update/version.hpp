#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace nimbrel::update {

// Major, minor and patch: the leading decimal digits of the first three dot-separated pieces
// ("1.4.2+5" gives 1, 4, 2; "v1.5.0" gives 0, 5, 0); a missing piece, one without leading digits
// or one too large for 64 bits gives 0.
std::array<std::uint64_t, 3> version_parts(std::string_view version);
// Orders two version texts by their parts: negative, zero or positive.
int cmp_version(std::string_view a, std::string_view b);

}  // namespace nimbrel::update
