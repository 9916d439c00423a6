#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace nimbrel::bench {

// One request to the test build's control socket: a JSON line out, the first line back.
// Empty while the socket is not there yet, or when the answer is not JSON.
std::optional<nlohmann::json> control(const std::string& socket_path, const nlohmann::json& request);

}  // namespace nimbrel::bench
