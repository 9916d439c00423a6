#include <gtest/gtest.h>

#include <thread>

#include "account/sign_in.hpp"
#include "account_fixture.hpp"

namespace nimbrel::account {
namespace {

using testing::ServiceDouble;
using nlohmann::json;

json reply(int status, const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    json h = json::array();
    for (auto& [n, v] : headers) h.push_back(json::array({n, v}));
    return json::array({json{{"status", status}, {"body", body}, {"headers", h}}});
}

using SignInStart = AccountFixture;

TEST_F(SignInStart, ProvidersChooseTheirRequestAndSendTheStartHeaders) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"google", "/api/app_login", "provider=google&from=nimbrel"},
        {"apple", "/api/app_login", "provider=apple&from=nimbrel"},
        {"azure", "/api/login", "_from=nimbrel&json_response=1"},
    };
    for (auto [provider, path, query] : cases) {
        service.reset();
        ASSERT_EQ(test::error_of(auth_login(*auth, provider)), std::nullopt) << provider;
        auto log = service.log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["path"], path);
        EXPECT_EQ(log[0]["query"], query);
        EXPECT_EQ(ServiceDouble::header_names(log[0]),
                  (std::vector<std::string>{"Host", "Accept", "VR-AppId", "VR-Version", "VR-Channel", "User-Agent"}));
        EXPECT_EQ(ServiceDouble::header(log[0], "VR-Channel"), "linux");
        EXPECT_EQ(ServiceDouble::header(log[0], "User-Agent"), "Nimbrel/" NIMBREL_PROJECT_VERSION " (linux; x86_64)");
        EXPECT_EQ(ServiceDouble::header(log[0], "Accept"), "application/json");
        ASSERT_TRUE(pending());
        EXPECT_EQ(pending()->provider, provider);
        EXPECT_EQ(pending()->session_id.rfind("tmp-", 0), 0u);
    }
    EXPECT_EQ(opened.size(), 3u);
    for (const char* bad : {"Google", "", "email"}) {
        EXPECT_EQ(test::error_of(auth_login(*auth, bad)), "Unsupported provider: " + std::string(bad));
    }
    EXPECT_EQ(service.log().size(), 1u);  // only the last supported one: nothing more was sent
}

TEST_F(SignInStart, RepliesOfTheServiceAndWhatTheyLeaveBehind) {
    const std::string ok = R"({"status":0,"redirect_url":"https://idp.test/go?x=1"})";
    struct Case {
        const char* name;
        json replies;
        std::optional<std::string> error;     // nullopt: success
        std::optional<std::string> temp_id;   // pending temporary id after a success
        std::optional<std::string> opened;    // address given to the browser
    };
    const Case cases[] = {
        {"302 with cookie attributes is the answer",
         reply(302, ok, {{"Location", "/elsewhere"}, {"Set-Cookie", "session_id=abc; Path=/; HttpOnly"}}),
         std::nullopt, "abc", "https://idp.test/go?x=1"},
        {"only a cookie named exactly session_id counts",
         reply(200, ok, {{"Set-Cookie", "xsession_id=1; Path=/"}, {"Set-Cookie", "session_id=2"}}), std::nullopt, "2",
         "https://idp.test/go?x=1"},
        {"no cookie: empty temporary id", reply(200, ok), std::nullopt, "", "https://idp.test/go?x=1"},
        {"a path redirect is on the service base", reply(200, R"({"status":0,"redirect_url":"/oauth/start?x=1"})"),
         std::nullopt, "", "BASE/oauth/start?x=1"},
        {"no redirect_url", reply(200, R"({"status":0})"), "Login API error: status=0, msg=None", {}, {}},
        {"refusal with a message", reply(200, R"({"status":3,"message":"x"})"),
         "Login API error: status=3, msg=Some(\"x\")", {}, {}},
        {"a 500 HTML page", reply(500, "<html><body>" + std::string(2000, 'e') + "</body></html>"),
         "Failed to parse response (status 500 Internal Server Error): ", {}, {}},
        {"a repeated key", reply(200, R"({"status":0,"status":0,"redirect_url":"https://a.test"})"),
         "Failed to parse response (status 200 OK): duplicate field `status`", {}, {}},
        {"a missing status", reply(200, R"({"redirect_url":"https://a.test"})"),
         "Failed to parse response (status 200 OK): missing field `status`", {}, {}},
        {"not a web address", reply(200, R"({"status":0,"redirect_url":"httpx:/evil"})"),
         "Failed to open browser: not a web address", "", {}},
    };
    for (const auto& c : cases) {
        service.reset();
        opened.clear();
        *auth->pending.lock() = std::nullopt;
        service.program("GET", "/api/app_login", c.replies);
        auto result = test::error_of(auth_login(*auth, "google"));
        if (c.error) {
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(result->substr(0, c.error->size()), *c.error) << c.name << ": " << *result;
        } else {
            EXPECT_EQ(result, std::nullopt) << c.name << ": " << result.value_or("");
        }
        if (c.temp_id) {
            ASSERT_TRUE(pending()) << c.name;
            EXPECT_EQ(pending()->session_id, *c.temp_id) << c.name;
        } else {
            EXPECT_FALSE(pending()) << c.name;
        }
        if (c.opened) {
            std::string expected = *c.opened;
            if (expected.rfind("BASE", 0) == 0) expected = service.base() + expected.substr(4);
            EXPECT_EQ(opened, std::vector<std::string>{expected}) << c.name;
        } else {
            EXPECT_TRUE(opened.empty()) << c.name;
        }
        EXPECT_EQ(service.log().size(), 1u) << c.name;
    }
    // The warning of a body that is not JSON shows at most 500 characters of it.
    service.reset();
    service.program("GET", "/api/app_login", reply(500, std::string(600, 'h')));
    test::CapturedLog::instance().take();
    (void)auth_login(*auth, "google");
    auto lines = joined(test::CapturedLog::instance().take());
    EXPECT_NE(lines.find("body[..500]=" + std::string(500, 'h') + "\n"), std::string::npos);
}

TEST_F(SignInStart, TransportFailureAndSilenceGiveTexts) {
    auth->service_base = "http://127.0.0.1:9";
    auto result = test::error_of(auth_login(*auth, "apple"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rfind("Request failed: ", 0), 0u) << *result;
    EXPECT_FALSE(pending());
}

using DeepLink = AccountFixture;

TEST_F(DeepLink, ExchangeRequestFollowsThePendingSignIn) {
    struct Case {
        const char* name;
        const char* provider;
        std::string link;
        const char* path;
        std::string query;
    };
    const Case cases[] = {
        {"google", "google", "nimbrel://adb2c/api/auth?code=C&state=S", "/api/app_auth",
         "json_response=1&from=nimbrel&provider=google&code=C&state=S"},
        {"azure", "azure", "nimbrel://adb2c/api/auth?code=C&state=S", "/api/auth", "json_response=1&code=C&state=S"},
        {"plus is a space, %2B a plus", "google", "nimbrel://adb2c/api/auth?code=a+b%2Bc&state=s%20t", "/api/app_auth",
         "json_response=1&from=nimbrel&provider=google&code=a%20b%2Bc&state=s%20t"},
        {"the last of a repeated name counts; provider in the link is not trusted", "apple",
         "nimbrel://adb2c/api/auth?code=1&code=2&provider=azure", "/api/app_auth",
         "json_response=1&from=nimbrel&provider=apple&code=2&state="},
    };
    for (const auto& c : cases) {
        service.reset();
        service.add_account(c.link.find("code=2") != std::string::npos ? "2"
                            : c.link.find("a+b") != std::string::npos ? "a b+c"
                                                                       : "C",
                            "final-1", "pid-1", "ann@example.test", "Ann");
        set_pending(c.provider, "T");
        auto outcome = handle_oauth_deeplink(*auth, c.link);
        EXPECT_EQ(outcome.kind, DeepLinkOutcome::Kind::Completed) << c.name << ": " << outcome.error;
        auto exchange = service.requests(c.path);
        ASSERT_EQ(exchange.size(), 1u) << c.name;
        EXPECT_EQ(exchange[0]["query"], c.query) << c.name;
        EXPECT_EQ(ServiceDouble::header_names(exchange[0]),
                  (std::vector<std::string>{"Host", "Cookie", "Accept", "VR-AppId", "VR-Version", "User-Agent"}));
        EXPECT_EQ(ServiceDouble::header(exchange[0], "Cookie"), "session_id=T") << c.name;
        auto check = service.requests("/api/is_login");
        ASSERT_EQ(check.size(), 1u) << c.name;
        EXPECT_EQ(ServiceDouble::header(check[0], "Cookie"), "session_id=final-1") << c.name;
        EXPECT_EQ(ServiceDouble::header_names(check[0]), ServiceDouble::header_names(exchange[0]));
        EXPECT_EQ(current_session_id(*auth), "final-1") << c.name;
        auto snap = auth_snapshot(*auth);
        EXPECT_EQ(snap.email, "ann@example.test");
        EXPECT_EQ(snap.provider, c.provider);
        EXPECT_FALSE(pending()) << c.name;
    }
}

TEST_F(DeepLink, LinksThatAreNotASignInOrNotOursChangeNothing) {
    struct Case {
        const char* name;
        std::string link;
        DeepLinkOutcome::Kind kind;
        std::string error;
        bool pending_kept;
    };
    const Case cases[] = {
        {"another path", "nimbrel://settings/open", DeepLinkOutcome::Kind::Ignored, "", true},
        {"trailing slash", "nimbrel://adb2c/api/auth/?code=C", DeepLinkOutcome::Kind::Ignored, "", true},
        {"host in other case", "nimbrel://ADB2C/api/auth?code=C", DeepLinkOutcome::Kind::Ignored, "", true},
        {"path in other case", "nimbrel://adb2c/API/auth?code=C", DeepLinkOutcome::Kind::Ignored, "", true},
        {"not absolute", "adb2c/api/auth?code=C", DeepLinkOutcome::Kind::Failed, "Invalid URL: relative URL without a base",
         true},
        {"access denied", "nimbrel://adb2c/api/auth?error=access_denied&error_description=no+way",
         DeepLinkOutcome::Kind::Failed, "OAuth error: Some(\"access_denied\")", true},
        {"empty code", "nimbrel://adb2c/api/auth?code=&state=S", DeepLinkOutcome::Kind::Failed, "OAuth error: None",
         true},
    };
    for (const auto& c : cases) {
        service.reset();
        set_pending("google", "T");
        auto outcome = handle_oauth_deeplink(*auth, c.link);
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        EXPECT_EQ(outcome.error, c.error) << c.name;
        EXPECT_EQ(pending().has_value(), c.pending_kept) << c.name;
        EXPECT_TRUE(service.log().empty()) << c.name;
        EXPECT_FALSE(auth_snapshot(*auth).is_logged_in) << c.name;
    }
    auto lines = joined(test::CapturedLog::instance().take());
    EXPECT_NE(lines.find("[Auth] Unknown deep-link path: /settings/open"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[Auth] OAuth deep-link missing code: error=Some(\"access_denied\") description=Some(\"no way\") "
                         "param_keys=[\"error\", \"error_description\"]"),
              std::string::npos)
        << lines;
}

TEST_F(DeepLink, OnlyASignInStartedHereAndNotTooLongAgoCompletes) {
    service.add_account("C", "final-1", "pid-1", "ann@example.test", "Ann");
    // No sign-in pending: a link from any web page must not sign the user in.
    auto outcome = handle_oauth_deeplink(*auth, "nimbrel://adb2c/api/auth?code=C&state=S");
    EXPECT_EQ(outcome.kind, DeepLinkOutcome::Kind::Failed);
    EXPECT_NE(outcome.error.find("No sign-in is pending"), std::string::npos);
    EXPECT_TRUE(service.log().empty());
    // Pending, but 15 minutes and a second ago.
    set_pending("google", "T");
    clock->advance(std::chrono::minutes(15) + std::chrono::seconds(1));
    outcome = handle_oauth_deeplink(*auth, "nimbrel://adb2c/api/auth?code=C&state=S");
    EXPECT_EQ(outcome.kind, DeepLinkOutcome::Kind::Failed);
    EXPECT_NE(outcome.error.find("expired"), std::string::npos);
    EXPECT_TRUE(service.log().empty());
    EXPECT_FALSE(auth_snapshot(*auth).is_logged_in);
    EXPECT_FALSE(std::filesystem::exists(dir / "auth_session.json"));
}

TEST_F(DeepLink, ExchangeAndAccountCheckOutcomes) {
    struct Case {
        const char* name;
        json exchange;  // programmed reply of /api/app_auth (null: the double's default)
        json is_login;  // programmed reply of /api/is_login (null: the double's default)
        std::string error;  // empty: signed in
        std::string session;
    };
    const Case cases[] = {
        {"no Set-Cookie: the temporary id is the session", reply(200, "{}"),
         reply(200, R"({"status":0,"data":{"pelta_id":"p","pelta_email":"e@x.test","pelta_name":"N"}})"), "", "T"},
        {"an empty session cookie counts", reply(200, "", {{"Set-Cookie", "session_id=; Path=/"}}),
         reply(200, R"({"status":0,"data":{"pelta_id":"p"}})"), "", ""},
        {"401 on is_login", nullptr, reply(401, R"({"status":401})"), "is_login returned status 401 Unauthorized", ""},
        {"status 5", nullptr, reply(200, R"({"status":5,"data":null})"), "is_login status: 5", ""},
        {"data null", nullptr, reply(200, R"({"status":0,"data":null})"), "No data in is_login response", ""},
        {"not JSON", nullptr, reply(200, "<html>"), "Failed to parse is_login: ", ""},
        {"only is_login false: no account id", nullptr, reply(200, R"({"status":0,"data":{"is_login":false}})"),
         "The service did not name the signed-in account", ""},
    };
    for (const auto& c : cases) {
        service.reset();
        *auth->session.lock() = std::nullopt;
        std::filesystem::remove(dir / "auth_session.json");
        service.add_account("C", "final-1", "pid-1", "ann@example.test", "Ann");
        if (!c.exchange.is_null()) service.program("GET", "/api/app_auth", c.exchange);
        if (!c.is_login.is_null()) service.program("GET", "/api/is_login", c.is_login);
        set_pending("google", "T");
        auto outcome = handle_oauth_deeplink(*auth, "nimbrel://adb2c/api/auth?code=C&state=S");
        if (c.error.empty()) {
            EXPECT_EQ(outcome.kind, DeepLinkOutcome::Kind::Completed) << c.name << ": " << outcome.error;
            EXPECT_EQ(auth->session.snapshot()->session_id, c.session) << c.name;
        } else {
            EXPECT_EQ(outcome.kind, DeepLinkOutcome::Kind::Failed) << c.name;
            EXPECT_EQ(outcome.error.substr(0, c.error.size()), c.error) << c.name << ": " << outcome.error;
            EXPECT_FALSE(auth_snapshot(*auth).is_logged_in) << c.name;
            EXPECT_FALSE(std::filesystem::exists(dir / "auth_session.json")) << c.name;
        }
        EXPECT_FALSE(pending()) << c.name;  // consumed whatever happened
    }
    // No id or code the double handed out reached the log.
    auto lines = joined(test::CapturedLog::instance().take());
    for (const char* secret : {"final-1", "session_id=T", "code=C"}) EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
}

// A link whose code the service refuses (it answers without a session cookie, and the temporary
// session is not signed in) leaves the sign-in pending for the genuine link; a success uses it up.
TEST_F(DeepLink, ARefusedCodeKeepsThePendingSignInForTheGenuineLink) {
    const std::string forged = "nimbrel://adb2c/api/auth?code=FORGED&state=S";
    const std::string genuine = "nimbrel://adb2c/api/auth?code=GENUINE&state=S";
    struct Case {
        const char* name;
        std::chrono::seconds before_genuine;
        bool completes;
    };
    const Case cases[] = {
        {"the genuine link within the sign-in's 15 minutes", std::chrono::minutes(14), true},
        {"the kept sign-in still expires", std::chrono::minutes(15) + std::chrono::seconds(1), false},
    };
    for (const auto& c : cases) {
        service.reset();
        *auth->session.lock() = std::nullopt;
        service.add_account("GENUINE", "final-1", "pid-1", "ann@example.test", "Ann");
        set_pending("google", "T");
        auto first = handle_oauth_deeplink(*auth, forged);
        EXPECT_EQ(first.kind, DeepLinkOutcome::Kind::Failed) << c.name;
        EXPECT_EQ(first.error, "is_login returned status 401 Unauthorized") << c.name;
        ASSERT_TRUE(pending()) << c.name;
        EXPECT_EQ(pending()->session_id, "T") << c.name;
        EXPECT_FALSE(auth_snapshot(*auth).is_logged_in) << c.name;

        clock->advance(c.before_genuine);
        auto second = handle_oauth_deeplink(*auth, genuine);
        if (c.completes) {
            EXPECT_EQ(second.kind, DeepLinkOutcome::Kind::Completed) << c.name << ": " << second.error;
            EXPECT_EQ(current_session_id(*auth), "final-1") << c.name;
            // Used up by the success: a later link, forged or not, finds nothing pending.
            auto third = handle_oauth_deeplink(*auth, forged);
            EXPECT_NE(third.error.find("No sign-in is pending"), std::string::npos) << c.name << ": " << third.error;
            EXPECT_EQ(current_session_id(*auth), "final-1") << c.name;
        } else {
            EXPECT_NE(second.error.find("expired"), std::string::npos) << c.name << ": " << second.error;
            EXPECT_FALSE(auth_snapshot(*auth).is_logged_in) << c.name;
        }
        EXPECT_FALSE(pending()) << c.name;
    }
    auto lines = joined(test::CapturedLog::instance().take());
    EXPECT_NE(lines.find("[Auth] The service refused the sign-in code; the sign-in stays pending"), std::string::npos)
        << lines;
}

// Links are handled one at a time: a genuine link arriving while a forged one is still being
// exchanged waits for it and then completes the sign-in the forged one gave back.
TEST_F(DeepLink, AGenuineLinkDuringARefusedExchangeStillCompletes) {
    service.add_account("GENUINE", "final-1", "pid-1", "ann@example.test", "Ann");
    // The forged link's account check answers late (and refuses); the genuine one's succeeds.
    service.program("GET", "/api/is_login",
                    json::array({json{{"status", 401}, {"body", R"({"status":401})"}, {"delay_ms", 600}},
                                 json{{"status", 200},
                                      {"body", R"({"status":0,"data":{"pelta_id":"pid-1","pelta_email":"ann@example.test"}})"}}}));
    set_pending("google", "T");
    std::optional<DeepLinkOutcome> forged_outcome;
    std::thread forged([&] { forged_outcome = handle_oauth_deeplink(*auth, "nimbrel://adb2c/api/auth?code=FORGED"); });
    // Wait until the forged link's check is under way.
    for (int i = 0; i < 200 && service.requests("/api/is_login").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(service.requests("/api/is_login").size(), 1u);
    auto genuine = handle_oauth_deeplink(*auth, "nimbrel://adb2c/api/auth?code=GENUINE");
    forged.join();
    ASSERT_TRUE(forged_outcome);
    EXPECT_EQ(forged_outcome->kind, DeepLinkOutcome::Kind::Failed);
    EXPECT_EQ(genuine.kind, DeepLinkOutcome::Kind::Completed) << genuine.error;
    EXPECT_EQ(current_session_id(*auth), "final-1");
    EXPECT_FALSE(pending());
}

// The code never reached the service: the sign-in can still be completed.
TEST_F(DeepLink, AnExchangeThatCouldNotBeSentKeepsThePendingSignIn) {
    set_pending("google", "T");
    auth->service_base = "http://127.0.0.1:9";
    auto outcome = handle_oauth_deeplink(*auth, "nimbrel://adb2c/api/auth?code=C&state=S");
    EXPECT_EQ(outcome.kind, DeepLinkOutcome::Kind::Failed);
    EXPECT_EQ(outcome.error.rfind("Auth request failed: ", 0), 0u) << outcome.error;
    EXPECT_TRUE(pending());
}

TEST(ExtractSessionCookie, SetCookieVariants) {
    using H = std::vector<net::Header>;
    const std::pair<H, std::optional<std::string>> cases[] = {
        {{{"Set-Cookie", "session_id=abc; Path=/; HttpOnly"}}, "abc"},
        {{{"set-cookie", "session_id=abc"}}, "abc"},
        {{{"Set-Cookie", "xsession_id=1"}, {"Set-Cookie", "session_id=2"}}, "2"},
        {{{"Set-Cookie", "other=1; session_id=3"}}, std::nullopt},
        {{{"Set-Cookie", "session_id=; Path=/"}}, ""},
        {{{"Set-Cookie", "session_id=\xc3\xa9"}, {"Set-Cookie", "session_id=ok"}}, "ok"},
        {{{"Cookie", "session_id=no"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [headers, expected] : cases) EXPECT_EQ(extract_session_cookie(headers), expected);
}

}  // namespace
}  // namespace nimbrel::account
