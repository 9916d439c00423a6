#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/embedded_asset_table.hpp"

namespace nimbrel::config {

// One answer of the application scheme (app://localhost) or the asset protocol
// (asset://localhost), as the webview host sends it.
struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::uint8_t> body;
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the body is this part of a file, read while it is sent (body stays empty): local
    // files may be far larger than memory.
    struct FilePart {
        std::string path;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    std::optional<FilePart> file;
};

// Answers a request of the application scheme from the table. request_path is the address's
// path (percent-encoded as it came; a query or fragment is ignored). The path without its
// trailing "/" ("index.html" when empty) is looked up as "/" + path, then with ".html" appended,
// then followed by "/index.html", and last as "/index.html"; when all fail the answer is 404
// with the text "asset not found: " and the path asked for. HTML pages carry a Content-Security-Policy
// header with fresh nonces; every answer carries Access-Control-Allow-Origin: app://localhost.
AssetResponse serve_app_asset(const EmbeddedAssetTable& table, std::string_view request_path);

// Decodes %XX escapes; nothing for a malformed escape or a decoded NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// 128 random bits from the system's random source, as 32 hexadecimal digits.
std::string fresh_csp_nonce();

// The value of a response's header (first match, name compared without case), if present.
std::optional<std::string> header_value(const AssetResponse& response, std::string_view name);

}  // namespace nimbrel::config
