#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::clipboard {

// Whether a path exists (its metadata can be read).
using PathExists = std::function<bool(const std::string& path)>;

// True when the copied text is a single path of an existing file or folder: after trimming it has
// no line feed, starts with "/", "~/", "\\\\" or a drive ("C:\\"), and names something that exists.
// A leading "~/" stands for the home folder; a tilde anywhere else is an ordinary character.
bool is_path_text(std::string_view text, const std::optional<std::string>& home, const PathExists& exists);

// The filesystem test used outside tests.
bool path_exists_on_disk(const std::string& path);

}  // namespace nimbrel::clipboard
