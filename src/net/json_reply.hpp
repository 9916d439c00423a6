#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nimbrel::net {

// Reads a reply of the maker's service strictly: one JSON document, a key repeated in any
// object is an error. The reader's description of the fault otherwise.
base::Result<nlohmann::json> parse_reply_json(std::string_view text);

// Typed fields of a reply record: the value, nothing for an absent key (or null, for optional
// ones), or the description when the key holds the wrong type or a required one is missing.
base::Result<std::optional<std::int32_t>> read_i32(const nlohmann::json& object, const char* key, bool required);
base::Result<std::optional<std::string>> read_optional_string(const nlohmann::json& object, const char* key);
base::Result<std::optional<bool>> read_optional_bool(const nlohmann::json& object, const char* key);

// "Some(\"x\")" or "None": how optional texts are written into messages.
std::string debug_form(const std::optional<std::string>& value);

// The first count characters (code points) of the text.
std::string truncate_chars(std::string_view text, std::size_t count);

// A text the network chose (an error body, a message of the service, a reader's description of
// a reply) as it may go into an error text for a page or into a log line: at most
// kServiceTextChars characters, with "…" when it was longer.
inline constexpr std::size_t kServiceTextChars = 300;
std::string service_text(std::string_view text);

}  // namespace nimbrel::net
