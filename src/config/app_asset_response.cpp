#include "config/app_asset_response.hpp"

#include <sys/random.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <stdexcept>

#include "config/asset_table_format.hpp"
#include "config/content_security_policy.hpp"
#include "config/content_type.hpp"

namespace nimbrel::config {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view without_query(std::string_view path) {
    const auto cut = path.find_first_of("?#");
    return cut == std::string_view::npos ? path : path.substr(0, cut);
}

// The tag name of the start tag that the text at pos sits in, lower-cased; empty when none.
std::string enclosing_tag(std::string_view html, std::size_t pos) {
    const auto lt = html.rfind('<', pos);
    if (lt == std::string_view::npos) return {};
    // The tag must still be open at pos: its '>' (outside quoted values) comes after it.
    char quote = 0;
    for (std::size_t i = lt + 1; i < pos; ++i) {
        const char c = html[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return {};
        }
    }
    std::string name;
    for (std::size_t i = lt + 1; i < html.size() && std::isalnum(static_cast<unsigned char>(html[i])); ++i) {
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i])));
    }
    return name;
}

bool plays_loopback_media(std::string_view key) {
    for (auto page : kLoopbackMediaPages) {
        if (key == page) return true;
    }
    return false;
}

// Replaces every nonce placeholder in a style or script start tag by a fresh nonce, and sends
// the page with the policy that names them and the page's script hashes.
AssetResponse html_response(const EmbeddedAssetTable& table, std::string_view key,
                            const std::vector<std::uint8_t>& bytes) {
    const std::string_view html(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<std::string> style_nonces;
    std::vector<std::string> script_nonces;
    std::string out;
    out.reserve(html.size());
    std::size_t copied = 0;
    for (std::size_t at = html.find(kNoncePlaceholder); at != std::string::npos;
         at = html.find(kNoncePlaceholder, at + kNoncePlaceholder.size())) {
        const std::string tag = enclosing_tag(html, at);
        std::vector<std::string>* list = tag == "style" ? &style_nonces : tag == "script" ? &script_nonces : nullptr;
        if (!list) continue;
        list->push_back(fresh_csp_nonce());
        out.append(html, copied, at - copied);
        out += list->back();
        copied = at + kNoncePlaceholder.size();
    }
    out.append(html.substr(copied));

    AssetResponse r;
    r.status = 200;
    r.content_type = "text/html";
    r.body.assign(out.begin(), out.end());
    r.headers.emplace_back("Content-Security-Policy",
                           page_content_security_policy(style_nonces, script_nonces, table.script_hashes(key),
                                                        plays_loopback_media(key)
                                                            ? std::vector<std::string>{std::string(kLoopbackMediaSource)}
                                                            : std::vector<std::string>{}));
    return r;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        out += c;
    }
    return out;
}

std::string fresh_csp_nonce() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random source for a page nonce");
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::optional<std::string> header_value(const AssetResponse& response, std::string_view name) {
    for (const auto& [n, v] : response.headers) {
        if (n.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < n.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(n[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (same) return v;
    }
    return std::nullopt;
}

AssetResponse serve_app_asset(const EmbeddedAssetTable& table, std::string_view request_path) {
    const std::string_view raw = without_query(request_path);
    std::string path = percent_decode(raw).value_or(std::string(raw));
    while (!path.empty() && path.back() == '/') path.pop_back();
    std::size_t lead = 0;
    while (lead < path.size() && path[lead] == '/') ++lead;
    std::string name = path.substr(lead);
    if (name.empty()) name = "index.html";

    const std::array<std::string, 4> candidates{"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                                "/index.html"};
    AssetResponse r;
    for (const auto& key : candidates) {
        auto bytes = table.lookup(key);
        if (!bytes) continue;
        std::string content_type = content_type_for(key, *bytes);
        if (content_type == "text/html") {
            r = html_response(table, key, *bytes);
        } else {
            r.status = 200;
            r.content_type = std::move(content_type);
            r.body = std::move(*bytes);
        }
        r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
        return r;
    }
    const std::string text = "asset not found: " + (path.empty() ? std::string("/") : path);
    r.status = 404;
    r.content_type = "text/plain; charset=utf-8";
    r.body.assign(text.begin(), text.end());
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
    return r;
}

}  // namespace nimbrel::config
