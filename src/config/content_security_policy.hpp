#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::config {

// Where pages come from and how they address local files on this platform: pages are served
// from app://localhost/<path>, local files from asset://localhost/<percent-encoded path>. The
// asset protocol's two web origins stay in the policy for pages that use the web form.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetHttpOrigin = "http://asset.localhost";
inline constexpr std::string_view kAssetHttpsOrigin = "https://asset.localhost";

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

// The six directives every page starts from.
const std::vector<CspDirective>& base_policy_directives();
// The base policy as one text: directives joined by "; ", sources by " ".
std::string base_content_security_policy();
std::string format_policy(const std::vector<CspDirective>& directives);

// The policy an HTML page is sent with: style-src gets the style nonces and script-src the script
// nonces and the hash sources, each with 'self' added when it lacks it. style-src is left as it is
// when the page has no style nonce. media_sources join media-src.
std::string page_content_security_policy(const std::vector<std::string>& style_nonces,
                                         const std::vector<std::string>& script_nonces,
                                         const std::vector<std::string>& script_hash_sources,
                                         const std::vector<std::string>& media_sources = {});

// The recording preview's and the clip preview's players stream from the program's loopback file
// server, whose port is picked when it starts; no other page may load media from it.
inline constexpr std::array<std::string_view, 2> kLoopbackMediaPages = {"/video-preview.html", "/preview.html"};
inline constexpr std::string_view kLoopbackMediaSource = "http://127.0.0.1:*";

}  // namespace nimbrel::config
