#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::net {

// Reads a reply of the maker's service strictly: one JSON document, a key repeated in any
// object is an error. Nothing, with the reader's description in error, otherwise.
std::optional<nlohmann::json> parse_reply_json(std::string_view text, std::string& error);

// Typed fields of a reply record. Each returns false with the description in error when the
// key holds the wrong type; an absent key (or null, for optional ones) is not an error.
bool read_i32(const nlohmann::json& object, const char* key, bool required, std::optional<std::int32_t>& out,
              std::string& error);
bool read_optional_string(const nlohmann::json& object, const char* key, std::optional<std::string>& out,
                          std::string& error);
bool read_optional_bool(const nlohmann::json& object, const char* key, std::optional<bool>& out, std::string& error);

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
