#include "platform/linux/webview_rules.hpp"

#include <glib.h>

#include "framework/page_bridge_script.hpp"

namespace nimbrel::platform::linux_backend {

std::string app_page_uri(std::string_view page) {
    while (!page.empty() && page.front() == '/') page.remove_prefix(1);
    return std::string(kAppOrigin) + "/" + std::string(page);
}

bool split_uri(std::string_view uri, UriParts& out) {
    auto sep = uri.find("://");
    if (sep == std::string_view::npos) return false;
    out.scheme = std::string(uri.substr(0, sep));
    std::string_view rest = uri.substr(sep + 3);
    auto end_host = rest.find_first_of("/?#");
    out.host = std::string(rest.substr(0, end_host));
    out.path.clear();
    if (end_host != std::string_view::npos && rest[end_host] == '/') {
        std::string_view path = rest.substr(end_host);
        out.path = std::string(path.substr(0, path.find_first_of("?#")));
    }
    return true;
}

bool is_app_origin_uri(std::string_view uri) {
    UriParts parts;
    if (!split_uri(uri, parts)) return false;
    // Scheme and host compare exactly: WebKit hands us normalised (lower-case) addresses, and
    // anything else is not one of ours.
    return parts.scheme == kAppScheme && parts.host == kSchemeHost;
}

bool navigation_allowed(std::string_view uri) {
    if (uri == "about:blank" || uri == "about:srcdoc") return true;
    return is_app_origin_uri(uri);
}

bool opens_externally(std::string_view uri) {
    return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

std::optional<std::string> ipc_command(std::string_view request_path) {
    if (!request_path.starts_with(framework::kIpcPathPrefix)) return std::nullopt;
    std::string encoded(request_path.substr(framework::kIpcPathPrefix.size()));
    // A "/" inside a name arrives encoded; a bare one means the path is not a call.
    if (encoded.find('/') != std::string::npos) return std::nullopt;
    gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
    if (decoded == nullptr) return std::nullopt;
    std::string name(decoded);
    g_free(decoded);
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::nullopt;
    return name;
}

}  // namespace nimbrel::platform::linux_backend
