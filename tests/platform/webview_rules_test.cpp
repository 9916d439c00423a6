#include "platform/linux/webview_rules.hpp"

#include <gtest/gtest.h>

namespace nimbrel::platform::linux_backend {
namespace {

TEST(WebviewRules, PageAddressesLieBelowTheAppOrigin) {
    EXPECT_EQ(app_page_uri("index.html"), "app://localhost/index.html");
    EXPECT_EQ(app_page_uri("/settings.html?t=5"), "app://localhost/settings.html?t=5");
    EXPECT_EQ(app_page_uri("//x.html"), "app://localhost/x.html");
}

TEST(WebviewRules, OnlyTheAppOriginMayBeNavigatedToAndCall) {
    struct Case {
        const char* uri;
        bool app_origin;
        bool navigable;
        bool external;
    };
    const Case cases[] = {
        {"app://localhost/index.html", true, true, false},
        {"app://localhost/", true, true, false},
        {"app://localhost", true, true, false},
        {"app://localhost.evil.example/index.html", false, false, false},
        {"app://other/index.html", false, false, false},
        {"app://localhost:8080/index.html", false, false, false},
        {"asset://localhost/%2Ftmp%2Fa.png", false, false, false},
        {"https://example.com/", false, false, true},
        {"http://localhost/index.html", false, false, true},
        {"mailto:someone@example.com", false, false, true},
        {"file:///etc/passwd", false, false, false},
        {"javascript:alert(1)", false, false, false},
        {"about:blank", false, true, false},
        {"about:srcdoc", false, true, false},
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_app_origin_uri(c.uri), c.app_origin) << c.uri;
        EXPECT_EQ(navigation_allowed(c.uri), c.navigable) << c.uri;
        EXPECT_EQ(opens_externally(c.uri), c.external) << c.uri;
    }
}

TEST(WebviewRules, CommandNamesComeFromTheReservedPath) {
    EXPECT_EQ(ipc_command("/__nimbrel_ipc__/get_clips"), "get_clips");
    EXPECT_EQ(ipc_command("/__nimbrel_ipc__/plugin%3Aevent%7Clisten"), "plugin:event|listen");
    EXPECT_EQ(ipc_command("/__nimbrel_ipc__/a%2Fb"), "a/b");
    EXPECT_EQ(ipc_command("/__nimbrel_ipc__/"), "");
    EXPECT_FALSE(ipc_command("/index.html").has_value());
    EXPECT_FALSE(ipc_command("/__nimbrel_ipc__/a/b").has_value());
    EXPECT_FALSE(ipc_command("/__nimbrel_ipc__/a%00b").has_value());
    EXPECT_FALSE(ipc_command("/__nimbrel_ipc__/%FF").has_value());
}

TEST(WebviewRules, SplitsAddresses) {
    UriParts p;
    ASSERT_TRUE(split_uri("app://localhost/a/b.html?t=1#x", p));
    EXPECT_EQ(p.scheme, "app");
    EXPECT_EQ(p.host, "localhost");
    EXPECT_EQ(p.path, "/a/b.html");
    ASSERT_TRUE(split_uri("asset://localhost?x", p));
    EXPECT_EQ(p.host, "localhost");
    EXPECT_EQ(p.path, "");
    EXPECT_FALSE(split_uri("about:blank", p));
}

}  // namespace
}  // namespace nimbrel::platform::linux_backend
