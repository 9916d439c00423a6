// Byte strings spelled as text, for tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace nimbrel::test_support {

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace nimbrel::test_support
