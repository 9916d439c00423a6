#include "config/service_base.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace nimbrel::config {
namespace {

TEST(ServiceBase, TestBuildsTakeAnyValueAndDefaultToAClosedLoopbackPort) {
    EXPECT_EQ(service_base_from(std::nullopt, true), "http://127.0.0.1:9");
    EXPECT_EQ(service_base_from(std::string("http://example.test:1/"), true), "http://example.test:1");
    // This binary is a test build.
    EXPECT_EQ(service_base_from(std::nullopt), "http://127.0.0.1:9");
}

TEST(ServiceBase, ReleaseBuildsTakeOnlyPlainHttpLoopback) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        {"http://[::1]:9/", "http://[::1]:9"},
        {"https://127.0.0.1:8080", "https://api.nimbrel.app"},
        {"http://127.0.0.1.evil.test", "https://api.nimbrel.app"},
        {"http://127.0.0.1:80/path", "https://api.nimbrel.app"},
        {"http://127.0.0.1@evil.test", "https://api.nimbrel.app"},
        {"http://localhost:8080", "https://api.nimbrel.app"},
        {"", "https://api.nimbrel.app"},
    };
    for (auto [value, base] : cases) EXPECT_EQ(service_base_from(std::string(value), false), base) << value;
    EXPECT_EQ(service_base_from(std::nullopt, false), "https://api.nimbrel.app");
}

}  // namespace
}  // namespace nimbrel::config
