#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nimbrel::base {

// Writes the bytes to "<target>.tmp" beside the target, flushes them to disk and renames the copy
// over the target, so readers see either the old or the new content. Fails with the error text:
// "path has no parent" for a bare name, "non-utf8 filename" when the last component is missing or
// not UTF-8, otherwise the system's text.
base::Result<void> atomic_write_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace nimbrel::base
