#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::app {

// Writes the bytes to "<target>.tmp", flushes them to disk and renames the copy over the
// target, so readers see either the old or the new content. Returns the error text on failure.
std::optional<std::string> atomic_write_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace nimbrel::app
