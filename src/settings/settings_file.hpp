#pragma once
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "settings/settings.hpp"

namespace nimbrel::settings {

// Parses settings.json text strictly (object or array form, alias key, duplicate keys and
// wrong types rejected). No value when the text is not acceptable; the prompt migration is
// not applied here.
std::optional<Settings> parse_settings_text(std::string_view text);

// Reads folder/settings.json; defaults when it cannot be read or parsed. Never writes
// settings.json; a file that does not parse is copied once beside it as
// settings.json.corrupt-<UTC time>, and one that cannot be read is moved aside as
// settings.json.unreadable-<UTC time>, so the user's values are not lost at the next save. Only a
// regular file is read, without blocking; anything else in its place is logged and left.
Settings load_settings(const std::filesystem::path& folder);

// The record as the file and get_settings present it: the 20 keys in order.
nlohmann::ordered_json settings_to_json(const Settings& settings);
// The exact bytes of settings.json: two-space pretty layout, no line feed at the end.
std::string serialize_settings(const Settings& settings);

// Writes the whole record to folder/settings.json through a temporary sibling that replaces
// it. Fails with the error text.
base::Result<void> save_settings_file(const Settings& settings, const std::filesystem::path& folder);

}  // namespace nimbrel::settings
