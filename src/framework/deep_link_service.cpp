#include "framework/deep_link_service.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "framework/log.hpp"

namespace nimbrel::framework {
namespace {

constexpr const char* kDeepLinkServiceTarget = "nimbrel_lib::deep_link";

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The scheme of an absolute address ("scheme:..."), lower-cased; empty when there is none.
std::string scheme_of(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    if (!std::isalpha(static_cast<unsigned char>(address[0]))) return {};
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(address[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    }
    return lower(address.substr(0, colon));
}

// Control characters would let an address write lines of its own into the log.
std::string printable(std::string_view s) {
    std::string out;
    for (unsigned char c : s) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    return out;
}

}  // namespace

std::string loggable_link(std::string_view address) {
    address = address.substr(0, std::min(address.find_first_of("?#"), address.size()));
    const auto colon = address.find(':');
    if (colon != std::string_view::npos && address.substr(colon + 1, 2) == "//") {
        // scheme://[userinfo@]host/path: the user information goes too.
        const std::size_t authority = colon + 3;
        const std::size_t end = std::min(address.find('/', authority), address.size());
        const auto at = address.substr(authority, end - authority).rfind('@');
        if (at != std::string_view::npos) {
            return printable(std::string(address.substr(0, authority)) + std::string(address.substr(authority + at + 1)));
        }
    }
    return printable(address);
}

DeepLinkService::DeepLinkService(EventBus& events, std::vector<std::string> schemes) : events_(events) {
    for (auto& s : schemes) schemes_.push_back(lower(s));
}

std::vector<std::string> DeepLinkService::links_in(const std::vector<std::string>& args) const {
    std::vector<std::string> links;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string scheme = scheme_of(args[i]);
        if (!scheme.empty() && std::find(schemes_.begin(), schemes_.end(), scheme) != schemes_.end()) {
            links.push_back(args[i]);
        }
    }
    return links;
}

std::vector<std::string> DeepLinkService::take(const std::vector<std::string>& args) {
    auto links = links_in(args);
    if (links.empty()) return links;
    for (const auto& l : links) log::info(kDeepLinkServiceTarget, "[DeepLink] Received " + loggable_link(l));
    std::lock_guard g(mutex_);
    current_ = links;
    return links;
}

std::vector<std::string> DeepLinkService::record_launch(const std::vector<std::string>& args) { return take(args); }

std::vector<std::string> DeepLinkService::handle_launch(const std::vector<std::string>& args) {
    auto links = take(args);
    if (!links.empty()) events_.emit(kDeepLinkEvent, nlohmann::json(links));
    return links;
}

std::optional<std::vector<std::string>> DeepLinkService::get_current() const {
    std::lock_guard g(mutex_);
    return current_;
}

}  // namespace nimbrel::framework
