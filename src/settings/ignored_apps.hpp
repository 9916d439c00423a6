#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::settings {

// True when an entry of at least three characters (trimmed, case-folded) is contained in the
// case-folded application name. An empty name or list matches nothing.
bool matches_ignored_app(const std::vector<std::string>& entries, std::string_view app_name);

}  // namespace nimbrel::settings
