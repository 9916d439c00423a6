#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::platform::linux_backend {

// The origin every page of the program is served from.
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kSchemeHost = "localhost";

// The address of a page of the application scheme: "index.html" and "/settings.html?t=1"
// both name paths below the origin.
std::string app_page_uri(std::string_view page);

// True when the address belongs to the application's origin (scheme and host exactly).
bool is_app_origin_uri(std::string_view uri);

// A view may go only to the program's own pages (and the empty document frames start with).
bool navigation_allowed(std::string_view uri);

// Links a page may hand to the user's browser or mail program instead.
bool opens_externally(std::string_view uri);

// The command of a page call posted to the reserved path; no value when the path is not a call
// or its name does not decode to text.
std::optional<std::string> ipc_command(std::string_view request_path);

// Splits "scheme://host/path?query#fragment"; false when the address has no "://".
struct UriParts {
    std::string scheme;
    std::string host;
    std::string path;
};
bool split_uri(std::string_view uri, UriParts& out);

}  // namespace nimbrel::platform::linux_backend
