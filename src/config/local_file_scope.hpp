#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "config/app_asset_response.hpp"
#include "config/byte_range.hpp"
#include "platform/environment.hpp"

namespace nimbrel::config {

// The local files pages may load through the asset protocol: every file below one of the scope's
// folders ("<folder>/**"), nothing beside them. Paths are made canonical (symbolic links and
// "." / ".." resolved) before they are matched, and so are the folders, at each check, because
// the temporary folders come and go while the program runs.
class LocalFileScope {
public:
    explicit LocalFileScope(std::vector<std::filesystem::path> folders);

    // The program's scope: $APPDATA/recordings, $APPLOCALDATA/screenshots-tmp and
    // $APPLOCALDATA/clip-images-tmp (both data folders are the one of app_folders.hpp), and the
    // user's Desktop, Downloads, Documents and Movies folders, each both as the XDG user folder
    // (Videos for Movies) and as the literal name under the home folder. An XDG user folder that
    // is the home folder itself (how user-dirs.dirs turns a folder off) or above it is left out.
    static LocalFileScope from_environment(const platform::Environment& env);

    // The path in canonical form when the scope allows it; nothing otherwise (a relative path,
    // a path that is not strictly below one of the folders after resolution).
    std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;
    bool allows(const std::filesystem::path& path) const { return resolve(path).has_value(); }

    const std::vector<std::filesystem::path>& folders() const { return folders_; }

private:
    std::vector<std::filesystem::path> folders_;
};

// Answers an asset-protocol request (asset://localhost/<percent-encoded absolute path>).
// request_path is the address's path as it came. Outside the scope: 403, empty body, and the
// log line "asset protocol not configured to allow the path: <path>". Missing or unreadable:
// 404. A single byte range ("bytes=a-b", "bytes=a-", "bytes=-n") is answered 206 with
// Content-Range; a range past the end 416; other Range forms are ignored (200, whole file).
// Every answer carries Access-Control-Allow-Origin: app://localhost. The body of a 200 or 206
// answer is given as the part of the file to send (AssetResponse::file), not read here.
AssetResponse serve_local_file(const LocalFileScope& scope, std::string_view request_path,
                               std::optional<std::string_view> range_header);

}  // namespace nimbrel::config
