#include "config/service_base.hpp"

#include <algorithm>
#include <cctype>

#include "config/maker_origins.hpp"

namespace nimbrel::config {
namespace {

std::string without_trailing_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

bool is_loopback_http_base(std::string_view base) {
    constexpr std::string_view kScheme = "http://";
    if (base.substr(0, kScheme.size()) != kScheme) return false;
    std::string_view rest = base.substr(kScheme.size());
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string_view port;
    if (rest.substr(0, 9) == "127.0.0.1") {
        port = rest.substr(9);
    } else if (rest.substr(0, 5) == "[::1]") {
        port = rest.substr(5);
    } else {
        return false;
    }
    if (port.empty()) return true;
    if (port.front() != ':' || port.size() < 2 || port.size() > 6) return false;
    return std::all_of(port.begin() + 1, port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::string service_base_from(const std::optional<std::string>& variable, bool test_build) {
    if (test_build) return without_trailing_slash(variable ? *variable : std::string(kTestBuildServiceBase));
    if (variable && is_loopback_http_base(*variable)) return without_trailing_slash(*variable);
    return std::string(kMakerServiceOrigin);
}

std::string service_base_from(const std::optional<std::string>& variable) {
#if defined(NIMBREL_TEST_BUILD)
    return service_base_from(variable, true);
#else
    return service_base_from(variable, false);
#endif
}

}  // namespace nimbrel::config
