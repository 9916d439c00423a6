#include "update/semver.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace nimbrel::update {
namespace {

struct Semver {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
    return std::stoull(std::string(s));
}

std::optional<Semver> parse_semver(std::string_view text) {
    if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    std::string_view pre;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (pre.empty()) return std::nullopt;
    }
    Semver v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto n = number(text.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    while (!pre.empty()) {
        auto dot = pre.find('.');
        auto id = pre.substr(0, dot);
        if (id.empty()) return std::nullopt;
        v.pre.emplace_back(id);
        if (dot == std::string_view::npos) break;
        pre.remove_prefix(dot + 1);
        if (pre.empty()) return std::nullopt;
    }
    return v;
}

int compare_identifiers(const std::string& a, const std::string& b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    if (an != bn) return an ? -1 : 1;
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

std::optional<int> semver_compare(const std::string& a, const std::string& b) {
    auto x = parse_semver(a);
    auto y = parse_semver(b);
    if (!x || !y) return std::nullopt;
    if (x->major != y->major) return x->major < y->major ? -1 : 1;
    if (x->minor != y->minor) return x->minor < y->minor ? -1 : 1;
    if (x->patch != y->patch) return x->patch < y->patch ? -1 : 1;
    // A pre-release ranks below its release.
    if (x->pre.empty() != y->pre.empty()) return x->pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < std::min(x->pre.size(), y->pre.size()); ++i) {
        if (int c = compare_identifiers(x->pre[i], y->pre[i]); c != 0) return c;
    }
    if (x->pre.size() != y->pre.size()) return x->pre.size() < y->pre.size() ? -1 : 1;
    return 0;
}

}  // namespace nimbrel::update
