#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/http_client.hpp"
#include "support/service_double.hpp"

namespace nimbrel::net {
namespace {

using testing::ServiceDouble;

TEST(HttpClient, SendsExactlyTheCallersHeadersInOrderPlusHostAndContentLength) {
    ServiceDouble d;
    struct Case {
        const char* name;
        Request request;
        std::vector<std::string> expected;
    };
    Request get;
    get.url = d.base() + "/api/is_login";
    get.headers = {{"Cookie", "session_id=x"}, {"Accept", "application/json"}, {"VR-AppId", "nimbrel"},
                   {"User-Agent", "Nimbrel/1 (linux; x86_64)"}};
    Request bare;
    bare.url = d.base() + "/bare";
    Request post;
    post.method = "POST";
    post.url = d.base() + "/api/tracking/events";
    post.headers = {{"User-Agent", "U"}, {"VR-Channel", "linux"}, {"Content-Type", "application/json"}};
    post.body = R"({"events":[]})";
    Request put;
    put.method = "PUT";
    put.url = d.base() + "/blob";
    put.body = std::string(10, 'z');
    const Case cases[] = {
        {"GET with its list", get, {"Host", "Cookie", "Accept", "VR-AppId", "User-Agent"}},
        {"GET with no list: no Accept, no User-Agent", bare, {"Host"}},
        {"POST", post, {"Host", "User-Agent", "VR-Channel", "Content-Type", "Content-Length"}},
        {"PUT without a Content-Type gets none", put, {"Host", "Content-Length"}},
    };
    for (const auto& c : cases) {
        d.reset();
        auto o = send(c.request);
        ASSERT_TRUE(o.ok()) << c.name << ": " << o.error;
        auto log = d.log();
        ASSERT_EQ(log.size(), 1u) << c.name;
        EXPECT_EQ(ServiceDouble::header_names(log[0]), c.expected) << c.name;
        EXPECT_EQ(log[0]["method"], c.request.method) << c.name;
        if (c.request.body) {
            EXPECT_EQ(log[0]["body"], *c.request.body) << c.name;
        }
    }
}

TEST(HttpClient, LargeBodyGoesWithoutWaitingForContinue) {
    ServiceDouble d;
    Request post;
    post.method = "POST";
    post.url = d.base() + "/upload";
    post.body = std::string(2 * 1024 * 1024, 'a');
    auto start = std::chrono::steady_clock::now();
    auto o = send(post);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(o.ok()) << o.error;
    auto log = d.log();
    ASSERT_EQ(log.size(), 1u);
    for (auto& h : log[0]["headers"]) EXPECT_NE(h[0], "Expect");
    EXPECT_EQ(log[0]["body"].get<std::string>().size(), post.body->size());
    // libcurl's own Expect wait is a full second.
    EXPECT_LT(took, std::chrono::milliseconds(900));
}

TEST(HttpClient, HeaderValuesWithLineBreaksFailBeforeAnythingIsSent) {
    ServiceDouble d;
    for (const std::string& bad : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\rb"),
                                  std::string("a\0b", 3)}) {
        Request r;
        r.url = d.base() + "/x";
        r.headers = {{"Cookie", "session_id=" + bad}};
        auto o = send(r);
        EXPECT_FALSE(o.ok()) << bad;
        EXPECT_NE(o.error.find("invalid HTTP header value"), std::string::npos) << o.error;
    }
    Request bad_name;
    bad_name.url = d.base() + "/x";
    bad_name.headers = {{"Bad Name", "v"}};
    EXPECT_FALSE(send(bad_name).ok());
    EXPECT_TRUE(d.log().empty());
}

TEST(HttpClient, RedirectsAreTheAnswerUnlessThePolicyFollowsThem) {
    ServiceDouble d;
    d.program("GET", "/from", {{{"status", 302},
                                {"headers", nlohmann::json::array({nlohmann::json::array({"Location", "/to"}),
                                                                   nlohmann::json::array({"Set-Cookie", "session_id=abc; Path=/"})})},
                                {"body", R"({"status":0})"}}});
    d.program("GET", "/to", {{{"status", 200}, {"body", "arrived"}}});
    Request r;
    r.url = d.base() + "/from";
    auto o = send(r);
    ASSERT_TRUE(o.ok()) << o.error;
    EXPECT_EQ(o.response->status, 302);
    EXPECT_EQ(o.response->body, R"({"status":0})");
    EXPECT_EQ(o.response->headers_named("set-cookie"), std::vector<std::string>{"session_id=abc; Path=/"});
    r.policy.follow_redirects = true;
    o = send(r);
    ASSERT_TRUE(o.ok()) << o.error;
    EXPECT_EQ(o.response->status, 200);
    EXPECT_EQ(o.response->body, "arrived");
    EXPECT_FALSE(o.response->header("Location"));  // only the final reply's headers
}

TEST(HttpClient, TheHeadReaderSeesStatusAndHeadersBeforeTheBodyAndCanStopIt) {
    ServiceDouble d;
    d.program("GET", "/file", {{{"status", 200}, {"body", std::string(100000, 'b')}}});
    d.program("GET", "/denied", {{{"status", 403}, {"body", "no"}}});
    for (const char* path : {"/file", "/denied"}) {
        Request r;
        r.url = d.base() + path;
        long status = 0;
        std::optional<std::string> length;
        std::size_t pieces_before_head = 0, pieces = 0;
        auto o = send(
            r, nullptr,
            [&](std::string_view) {
                ++pieces;
                return true;
            },
            [&](long code, const std::vector<Header>& headers) {
                status = code;
                pieces_before_head = pieces;
                for (const auto& h : headers) {
                    if (h.name == "Content-Length") length = h.value;
                }
                return code == 200;
            });
        EXPECT_EQ(pieces_before_head, 0u) << path;
        if (std::string(path) == "/file") {
            ASSERT_TRUE(o.ok()) << o.error;
            EXPECT_EQ(status, 200);
            EXPECT_EQ(length, "100000");
            EXPECT_GE(pieces, 1u);
        } else {
            EXPECT_EQ(o.error, "body reader stopped");
            EXPECT_EQ(status, 403);
            EXPECT_EQ(pieces, 0u);
        }
    }
}

TEST(HttpClient, StreamsChunkedBodiesPieceByPiece) {
    ServiceDouble d;
    const std::string body = "data: one\n\ndata: tw\xc3\xb6\n\n";
    d.program("GET", "/sse", {{{"status", 200}, {"body", body}, {"chunks", {3, 14, 21}}, {"chunk_delay_ms", 30}}});
    Request r;
    r.url = d.base() + "/sse";
    std::string got;
    int pieces = 0;
    auto o = send(r, nullptr, [&](std::string_view piece) {
        got += piece;
        ++pieces;
        return true;
    });
    ASSERT_TRUE(o.ok()) << o.error;
    EXPECT_EQ(got, body);
    EXPECT_GE(pieces, 2);
    EXPECT_TRUE(o.response->body.empty());
}

TEST(HttpClient, CancelFromAnotherThreadEndsAStalledTransfer) {
    ServiceDouble d;
    d.program("GET", "/stall", {{{"stall", true}}});
    Request r;
    r.url = d.base() + "/stall";
    CancelFlag flag;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        flag.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto o = send(r, &flag);
    canceller.join();
    EXPECT_FALSE(o.ok());
    EXPECT_EQ(o.error, "operation cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    d.reset();  // releases the stalled handler
}

TEST(HttpClient, TimeLimitsAndTransportErrorsGiveTexts) {
    ServiceDouble d;
    d.program("GET", "/stall", {{{"stall", true}}});
    Request r;
    r.url = d.base() + "/stall";
    r.policy.total_timeout = std::chrono::milliseconds(300);
    auto o = send(r);
    EXPECT_FALSE(o.ok());
    EXPECT_NE(o.error.find("imed out"), std::string::npos) << o.error;
    d.reset();

    d.program("GET", "/drop", {{{"close", true}}});
    Request drop;
    drop.url = d.base() + "/drop";
    o = send(drop);
    EXPECT_FALSE(o.ok());
    EXPECT_FALSE(o.error.empty());

    Request closed;
    closed.url = "http://127.0.0.1:9/x";
    o = send(closed);
    EXPECT_FALSE(o.ok());
    EXPECT_NE(o.error.find("127.0.0.1"), std::string::npos) << o.error;

    Request other_scheme;
    other_scheme.url = "file:///etc/passwd";
    EXPECT_FALSE(send(other_scheme).ok());
}

TEST(HttpClient, StatusTextsCarryTheCanonicalReasonPhrase) {
    const std::pair<long, const char*> cases[] = {
        {200, "200 OK"},
        {201, "201 Created"},
        {302, "302 Found"},
        {401, "401 Unauthorized"},
        {429, "429 Too Many Requests"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {599, "599 <unknown status code>"},
        {299, "299 <unknown status code>"},
    };
    for (auto [code, text] : cases) EXPECT_EQ(status_text(code), text);
}

TEST(HttpClient, ContentLengthValuesArePlainDecimalNumbersThatFitIn64Bits) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"0", 0},
        {"1048576", 1048576},
        {"0017", 17},
        {"9999999999999999999", 9999999999999999999ULL},
        {"10000000000000000000", std::nullopt},  // 20 digits
        {"", std::nullopt},
        {"+5", std::nullopt},
        {"-1", std::nullopt},
        {"5 ", std::nullopt},
        {"1e6", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(content_length_value(text), expected) << text;
}

}  // namespace
}  // namespace nimbrel::net
