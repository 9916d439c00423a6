#include "clipboard/path_text.hpp"

#include <sys/stat.h>

#include "clipboard/text_util.hpp"

namespace nimbrel::clipboard {

bool is_path_text(std::string_view text, const std::optional<std::string>& home, const PathExists& exists) {
    std::string_view t = trim_unicode_space(text);
    if (t.empty() || t.find('\n') != std::string_view::npos) return false;
    auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const bool tilde = t.starts_with("~/");
    const bool shaped = t.starts_with('/') || tilde || t.starts_with("\\\\") ||
                        (t.size() > 2 && ascii_letter(t[0]) && t[1] == ':' && t[2] == '\\');
    if (!shaped) return false;
    std::string path(t);
    if (tilde && home) path = *home + path.substr(1);
    return exists(path);
}

bool path_exists_on_disk(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace nimbrel::clipboard
