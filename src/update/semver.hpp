#pragma once
#include <optional>
#include <string>

namespace nimbrel::update {

// Compares by semantic-version precedence (build metadata ignored); no value when either text is
// not a semantic version.
std::optional<int> semver_compare(const std::string& a, const std::string& b);

}  // namespace nimbrel::update
