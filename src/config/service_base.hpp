#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::config {

// The variable that points the program at another service base.
inline constexpr std::string_view kServiceBaseVariable = "NIMBREL_SERVICE_BASE";
// A test build's base when the variable is unset: a closed loopback port, so no test of any
// feature can ever reach a real host.
inline constexpr std::string_view kTestBuildServiceBase = "http://127.0.0.1:9";

// The base of every request to the maker's service but sync (which has its own variable). A
// test build takes any value of the variable. A release build keeps the maker's origin and
// takes only a plain-http loopback address (127.0.0.1 or [::1], an optional port, nothing after
// it), so benchmarks and end-to-end runs of the real binary stay local; any other value is
// ignored. A trailing slash is dropped.
std::string service_base_from(const std::optional<std::string>& variable, bool test_build);
// The same for this build.
std::string service_base_from(const std::optional<std::string>& variable);

// True for "http://127.0.0.1", "http://127.0.0.1:8080", "http://[::1]:9" and the like.
bool is_loopback_http_base(std::string_view base);

}  // namespace nimbrel::config
