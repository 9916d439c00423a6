#include "config/app_asset_response.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "config/asset_table_format.hpp"
#include "config/content_security_policy.hpp"
#include "fixture_table.hpp"
#include "program_shape.hpp"

namespace nimbrel::config {
namespace {

std::string body_text(const AssetResponse& r) { return std::string(r.body.begin(), r.body.end()); }

// The sources of one directive of a policy text.
std::vector<std::string> sources_of(const std::string& policy, const std::string& name) {
    std::vector<std::string> sources;
    std::size_t start = 0;
    while (start <= policy.size()) {
        std::size_t end = policy.find("; ", start);
        if (end == std::string::npos) end = policy.size();
        std::string d = policy.substr(start, end - start);
        if (d.rfind(name + " ", 0) == 0) {
            std::size_t i = name.size() + 1;
            while (i < d.size()) {
                std::size_t j = d.find(' ', i);
                if (j == std::string::npos) j = d.size();
                sources.push_back(d.substr(i, j - i));
                i = j + 1;
            }
        }
        start = end + 2;
    }
    return sources;
}

std::size_t count_prefixed(const std::vector<std::string>& sources, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(sources.begin(), sources.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

class AppScheme : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture_ = new test::FixtureTable(test::program_shaped_files()); }
    static void TearDownTestSuite() {
        delete fixture_;
        fixture_ = nullptr;
    }
    static const EmbeddedAssetTable& table() { return fixture_->table(); }
    static test::FixtureTable* fixture_;
};
test::FixtureTable* AppScheme::fixture_ = nullptr;

TEST_F(AppScheme, ResolvesRequestPathsThroughTheFourFallbacks) {
    struct Case {
        const char* request;
        const char* served_title;  // the page whose <title> the body carries
    };
    const Case cases[] = {
        {"/settings.html?t=1712345678901", "/settings.html"},
        {"/settings.html#tab", "/settings.html"},
        {"/settings", "/settings.html"},          // + ".html"
        {"/settings/", "/settings.html"},         // trailing "/" removed first
        {"/user-guide", "/user-guide.html"},
        {"/", "Nimbrel"},                          // empty: index.html
        {"", "Nimbrel"},
        {"/vite.svg", "Nimbrel"},                  // not in the table: the root page
        {"/Settings.html", "Nimbrel"},             // keys are exact
        {"/%73ettings.html", "/settings.html"},    // percent-encoded
    };
    for (const auto& c : cases) {
        const AssetResponse r = serve_app_asset(table(), c.request);
        EXPECT_EQ(r.status, 200) << c.request;
        EXPECT_EQ(r.content_type, "text/html") << c.request;
        EXPECT_NE(body_text(r).find(std::string("<title>") + c.served_title + "</title>"), std::string::npos) << c.request;
    }
}

TEST_F(AppScheme, FindsAFolderIndexPage) {
    test::FixtureTable t({{"/index.html", "<title>root</title>"}, {"/guide/index.html", "<title>guide</title>"}});
    EXPECT_NE(body_text(serve_app_asset(t.table(), "/guide")).find("guide"), std::string::npos);
    EXPECT_NE(body_text(serve_app_asset(t.table(), "/guide/")).find("guide"), std::string::npos);
}

TEST_F(AppScheme, ServesOtherFilesUnchangedWithTheirTypeAndNoPolicy) {
    struct Case {
        const char* path;
        const char* type;
    };
    for (const Case c : {Case{"/assets/index-Dt83PbAI.js", "text/javascript"}, Case{"/assets/index-CguRzqoC.css", "text/css"},
                         Case{"/locales/ja-JP.json", "application/json"},
                         Case{"/assets/logo-wordmark-DIa9XW82.svg", "image/svg+xml"}, Case{"/guide/search.png", "image/png"}}) {
        const AssetResponse r = serve_app_asset(table(), c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.content_type, c.type) << c.path;
        EXPECT_EQ(r.body, *table().lookup(c.path)) << c.path;
        EXPECT_FALSE(header_value(r, "Content-Security-Policy")) << c.path;
        EXPECT_EQ(header_value(r, "Access-Control-Allow-Origin"), "app://localhost") << c.path;
    }
}

TEST_F(AppScheme, SendsThePanelPageWithTheGlobalHashesAndNoNonce) {
    const AssetResponse r = serve_app_asset(table(), "/index.html");
    const auto policy = header_value(r, "Content-Security-Policy");
    ASSERT_TRUE(policy);
    const auto script = sources_of(*policy, "script-src");
    EXPECT_EQ(count_prefixed(script, "'sha256-"), 10u);
    EXPECT_EQ(count_prefixed(script, "'nonce-"), 0u);
    EXPECT_EQ(sources_of(*policy, "style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    EXPECT_EQ(r.body, table().lookup("/index.html"));
}

TEST_F(AppScheme, SendsEveryOtherPageWithItsHashesAndOneFreshStyleNonce) {
    for (const auto& page : test::shape_pages()) {
        if (page == "/index.html") continue;
        const AssetResponse first = serve_app_asset(table(), page);
        const AssetResponse second = serve_app_asset(table(), page);
        const auto policy = header_value(first, "Content-Security-Policy");
        ASSERT_TRUE(policy) << page;
        const auto script = sources_of(*policy, "script-src");
        EXPECT_EQ(count_prefixed(script, "'sha256-"), page == "/screenshot-editor.html" ? 13u : 12u) << page;
        EXPECT_EQ(script.front(), "'self'");
        const auto style = sources_of(*policy, "style-src");
        ASSERT_EQ(count_prefixed(style, "'nonce-"), 1u) << page;
        const std::string nonce = *std::find_if(style.begin(), style.end(), [](const auto& s) { return s.rfind("'nonce-", 0) == 0; });
        const std::string value = nonce.substr(7, nonce.size() - 8);
        EXPECT_TRUE(std::regex_match(value, std::regex("[0-9a-f]{32}"))) << value;

        // The page's style element carries the same nonce; no placeholder is left.
        const std::string body = body_text(first);
        EXPECT_NE(body.find("<style nonce=\"" + value + "\">"), std::string::npos) << page;
        EXPECT_EQ(body.find(kNoncePlaceholder), std::string::npos) << page;
        EXPECT_NE(header_value(second, "Content-Security-Policy"), policy) << page << ": nonce reused";
    }
}

TEST_F(AppScheme, KeepsTheRestOfTheBasePolicy) {
    const auto policy = *header_value(serve_app_asset(table(), "/settings.html"), "Content-Security-Policy");
    for (const char* d : {"default-src", "img-src", "media-src", "connect-src"}) {
        EXPECT_EQ(sources_of(policy, d), sources_of(base_content_security_policy(), d)) << d;
    }
    EXPECT_EQ(policy.rfind("default-src 'self'; img-src", 0), 0u);
}

TEST_F(AppScheme, OnlyTheVideoPreviewsMayPlayFromTheLoopbackServer) {
    for (const auto& page : test::shape_pages()) {
        const auto policy = *header_value(serve_app_asset(table(), page), "Content-Security-Policy");
        auto expected = sources_of(base_content_security_policy(), "media-src");
        if (page == "/video-preview.html" || page == "/preview.html") expected.emplace_back("http://127.0.0.1:*");
        EXPECT_EQ(sources_of(policy, "media-src"), expected) << page;
        EXPECT_EQ(sources_of(policy, "connect-src"), sources_of(base_content_security_policy(), "connect-src")) << page;
    }
}

TEST_F(AppScheme, GivesAScriptNonceToAPlaceholderInAScriptTag) {
    const std::string html = "<script title=\"a>b\" nonce=\"" + std::string(kNoncePlaceholder) + "\">go()</script><p>" +
                             std::string(kNoncePlaceholder) + "</p>";
    test::FixtureTable t({{"/index.html", "x"}, {"/p.html", html}});
    const AssetResponse r = serve_app_asset(t.table(), "/p.html");
    const auto policy = *header_value(r, "Content-Security-Policy");
    EXPECT_EQ(count_prefixed(sources_of(policy, "script-src"), "'nonce-"), 1u);
    EXPECT_EQ(count_prefixed(sources_of(policy, "style-src"), "'nonce-"), 0u);
    // Text that merely reads like the placeholder is left alone.
    EXPECT_NE(body_text(r).find("<p>" + std::string(kNoncePlaceholder) + "</p>"), std::string::npos);
}

TEST_F(AppScheme, AnswersNotFoundWhenEvenTheRootPageIsMissing) {
    test::FixtureTable t(std::vector<asset_tool::SourceFile>{{"/a.js", "1"}});
    const AssetResponse r = serve_app_asset(t.table(), "/vite.svg?x=1");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(body_text(r), "asset not found: /vite.svg");
    EXPECT_EQ(header_value(r, "Access-Control-Allow-Origin"), "app://localhost");
}

TEST(AppSchemeProgram, AnswersTheIconThePanelAsksForWithTheRootPage) {
    const AssetResponse icon = serve_app_asset(embedded_asset_table(), "/vite.svg");
    const AssetResponse index = serve_app_asset(embedded_asset_table(), "/index.html");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.content_type, "text/html");
    EXPECT_EQ(icon.body, index.body);
}

TEST(BasePolicy, IsTheSixDirectivesInOrder) {
    EXPECT_EQ(base_content_security_policy(),
              "default-src 'self'; "
              "img-src 'self' asset: http://asset.localhost https://asset.localhost data: blob:; "
              "media-src 'self' asset: http://asset.localhost https://asset.localhost blob:; "
              "style-src 'self' 'unsafe-inline'; "
              "script-src 'self' 'unsafe-inline'; "
              "connect-src 'self' asset: http://asset.localhost https://asset.localhost https://api.nimbrel.app "
              "https://nimbrel.app");
}

TEST(PagePolicy, AddsSelfWhereTheDirectiveLacksIt) {
    const std::string p = page_content_security_policy({"n1", "n2"}, {"s1"}, {"'sha256-x'"});
    EXPECT_EQ(sources_of(p, "style-src"),
              (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-n1'", "'nonce-n2'"}));
    EXPECT_EQ(sources_of(p, "script-src"),
              (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-s1'", "'sha256-x'"}));
}

TEST(PercentDecode, RefusesMalformedEscapesAndNul) {
    EXPECT_EQ(percent_decode("%2Fhome%2Fa%20b.png"), "/home/a b.png");
    EXPECT_EQ(percent_decode("plain"), "plain");
    EXPECT_FALSE(percent_decode("%2"));
    EXPECT_FALSE(percent_decode("%zz"));
    EXPECT_FALSE(percent_decode("a%00b"));
}

}  // namespace
}  // namespace nimbrel::config
