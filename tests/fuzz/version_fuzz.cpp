// Feeds arbitrary text to the two version comparisons: the offered version comes from the
// update service's unsigned release description.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/semver.hpp"
#include "update/version.hpp"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nimbrel::update::semver_compare;
    using nimbrel::update::cmp_version;
    // Three versions, one a line.
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string v[3];
    for (auto& one : v) {
        const auto end = rest.find('\n');
        one = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    for (const auto& a : v) {
        if (cmp_version(a, a) != 0) __builtin_trap();
        if (auto self = semver_compare(a, a); self && *self != 0) __builtin_trap();
        for (const auto& b : v) {
            // Both orders agree.
            if (sign(cmp_version(a, b)) != -sign(cmp_version(b, a))) __builtin_trap();
            auto ab = semver_compare(a, b), ba = semver_compare(b, a);
            if (ab.has_value() != ba.has_value()) __builtin_trap();
            if (ab && sign(*ab) != -sign(*ba)) __builtin_trap();
        }
    }
    // And they are transitive.
    auto le = [](const std::optional<int>& x) { return x && *x <= 0; };
    if (le(semver_compare(v[0], v[1])) && le(semver_compare(v[1], v[2])) && !le(semver_compare(v[0], v[2]))) {
        __builtin_trap();
    }
    if (cmp_version(v[0], v[1]) <= 0 && cmp_version(v[1], v[2]) <= 0 && cmp_version(v[0], v[2]) > 0) __builtin_trap();
    return 0;
}
