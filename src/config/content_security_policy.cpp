#include "config/content_security_policy.hpp"

#include <algorithm>

#include "config/maker_origins.hpp"

namespace nimbrel::config {
namespace {

std::vector<CspDirective> make_base() {
    const std::string self = "'self'";
    const std::string asset = std::string(kAssetScheme) + ":";
    const std::string http(kAssetHttpOrigin);
    const std::string https(kAssetHttpsOrigin);
    return {
        {"default-src", {self}},
        {"img-src", {self, asset, http, https, "data:", "blob:"}},
        {"media-src", {self, asset, http, https, "blob:"}},
        {"style-src", {self, "'unsafe-inline'"}},
        {"script-src", {self, "'unsafe-inline'"}},
        {"connect-src", {self, asset, http, https, std::string(kMakerServiceOrigin), std::string(kMakerSecondOrigin)}},
    };
}

CspDirective& directive(std::vector<CspDirective>& all, const std::string& name) {
    auto it = std::find_if(all.begin(), all.end(), [&](const CspDirective& d) { return d.name == name; });
    if (it != all.end()) return *it;
    all.push_back(CspDirective{name, {}});
    return all.back();
}

void add_self(CspDirective& d) {
    if (std::find(d.sources.begin(), d.sources.end(), "'self'") != d.sources.end()) return;
    std::vector<std::string> sources;
    sources.reserve(d.sources.size() + 1);
    sources.emplace_back("'self'");
    for (auto& s : d.sources) sources.push_back(std::move(s));
    d.sources = std::move(sources);
}

}  // namespace

const std::vector<CspDirective>& base_policy_directives() {
    static const std::vector<CspDirective> base = make_base();
    return base;
}

std::string format_policy(const std::vector<CspDirective>& directives) {
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

std::string base_content_security_policy() { return format_policy(base_policy_directives()); }

std::string page_content_security_policy(const std::vector<std::string>& style_nonces,
                                         const std::vector<std::string>& script_nonces,
                                         const std::vector<std::string>& script_hash_sources,
                                         const std::vector<std::string>& media_sources) {
    std::vector<CspDirective> policy = base_policy_directives();
    if (!media_sources.empty()) {
        auto& media = directive(policy, "media-src");
        media.sources.insert(media.sources.end(), media_sources.begin(), media_sources.end());
    }
    if (!style_nonces.empty()) {
        auto& style = directive(policy, "style-src");
        add_self(style);
        for (const auto& n : style_nonces) style.sources.push_back("'nonce-" + n + "'");
    }
    auto& script = directive(policy, "script-src");
    add_self(script);
    for (const auto& n : script_nonces) script.sources.push_back("'nonce-" + n + "'");
    script.sources.insert(script.sources.end(), script_hash_sources.begin(), script_hash_sources.end());
    return format_policy(policy);
}

}  // namespace nimbrel::config
