#pragma once
#include <string_view>

namespace nimbrel::config {

// The maker's service (sign-in, sync, updates) and the maker's second origin. Pages never
// contact either; the content-security policy names them and the update endpoint uses the first.
inline constexpr std::string_view kMakerServiceOrigin = "https://api.nimbrel.app";
inline constexpr std::string_view kMakerSecondOrigin = "https://nimbrel.app";

}  // namespace nimbrel::config
