#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace nimbrel::base {

// Parses one JSON document of our own files strictly: a leading byte-order mark (which the
// library would skip) and a key repeated in the top-level object are errors. Deeper objects keep
// a repeated key's last value. No value when the text is not such a document.
std::optional<nlohmann::json> parse_strict_json(std::string_view text);

}  // namespace nimbrel::base
