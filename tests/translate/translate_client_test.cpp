#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>

#include "log_capture.hpp"
#include "support/service_double.hpp"
#include "translate/translate_client.hpp"

namespace nimbrel::translate {
namespace {

using testing::ServiceDouble;
using namespace std::chrono_literals;

const std::string kPath(kTranslatePath);

ClientConfig config_for(const ServiceDouble& d) {
    ClientConfig c;
    c.base = d.base();
    c.attempt_timeout = 5s;
    c.stall_timeout = 600ms;
    return c;
}

std::vector<net::Header> headers() { return *build_translate_headers("sess-1"); }

std::string sse(const std::vector<std::string>& pieces, bool stop = true) {
    std::string out;
    for (const auto& p : pieces) {
        out += "data: " + nlohmann::json{{"type", "content_block_delta"}, {"delta", {{"text", p}}}}.dump() + "\n\n";
    }
    if (stop) out += "data: {\"type\":\"message_stop\"}\n\n";
    return out;
}

struct Streamed {
    StreamResult result;
    std::vector<std::string> chunks;
};

Streamed run_stream(const ClientConfig& config, std::uint64_t id = 1) {
    static std::atomic<std::uint64_t> generation{0};
    generation = id;
    Streamed out;
    out.result = stream_translation(config, headers(), "m", "sys", "usr", "hello", id, generation,
                                    [&](const std::string& c) { out.chunks.push_back(c); });
    return out;
}

int warnings_of(const std::string& prefix) {
    int n = 0;
    for (const auto& r : testing::LogCapture::instance().records()) {
        if (r.level == framework::log::Level::Warn && r.message.rfind(prefix, 0) == 0) ++n;
    }
    return n;
}

TEST(TranslateRequest, BodyAndHeaders) {
    EXPECT_EQ(build_translate_request("gpt-5.4", "S", "U", "T\u00e9", true),
              "{\"model\":\"gpt-5.4\",\"max_tokens\":8192,\"stream\":true,\"system\":\"S\",\"messages\":[{\"role\":"
              "\"user\",\"content\":\"U\\nT\u00e9\"}]}");
    // An empty user part: the text alone; a blank user part stays.
    EXPECT_NE(build_translate_request("m", "", "", "T", false).find("\"content\":\"T\""), std::string::npos);
    EXPECT_NE(build_translate_request("m", "", " ", "T", false).find("\"content\":\" \\nT\""), std::string::npos);
    EXPECT_FALSE(build_translate_headers("a\nb"));
    EXPECT_FALSE(build_translate_headers(std::string("a\x7f", 2)));
    EXPECT_TRUE(build_translate_headers("a\tb"));

    ServiceDouble d;
    d.program("POST", kPath, nlohmann::json::array({{{"status", 200}, {"body", sse({"x"})}}}));
    ASSERT_EQ(run_stream(config_for(d)).result.kind, StreamResult::Kind::Finished);
    auto logged = d.requests(kPath);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(ServiceDouble::header_names(logged[0]),
              (std::vector<std::string>{"Host", "User-Agent", "VR-AppId", "VR-Version", "VR-Channel", "Content-Type",
                                        "Cookie", "Content-Length"}));
    EXPECT_EQ(ServiceDouble::header(logged[0], "Cookie"), "session_id=sess-1");
    EXPECT_EQ(ServiceDouble::header(logged[0], "VR-Channel"), "linux");
    EXPECT_EQ(logged[0]["body"], build_translate_request("m", "sys", "usr", "hello", true));
}

TEST(TranslateStream, ChunkedRepliesCutAnywhere) {
    ServiceDouble d;
    const std::string body = sse({"Hol\u00e1", " \u4e16\u754c"});
    // Byte offsets: inside "data:", inside the JSON, inside the two-byte and three-byte
    // characters, between the two line feeds.
    const auto accent = body.find("\u00e1");
    const auto world = body.find("\u4e16");
    const std::vector<std::vector<std::size_t>> cut_sets = {
        {}, {3}, {20}, {accent + 1}, {world + 1, world + 2}, {body.find("\n\n") + 1}, {1, 2, 3, 4, 5, 6, 7, 8}};
    for (const auto& cuts : cut_sets) {
        d.reset();
        d.program("POST", kPath,
                  nlohmann::json::array({{{"status", 200}, {"body", body}, {"chunks", cuts}, {"chunk_delay_ms", 5}}}));
        auto out = run_stream(config_for(d));
        ASSERT_EQ(out.result.kind, StreamResult::Kind::Finished) << out.result.error;
        EXPECT_EQ(out.result.text, "Hol\u00e1 \u4e16\u754c");
        EXPECT_EQ(out.chunks, (std::vector<std::string>{"Hol\u00e1", " \u4e16\u754c"}));
    }
}

TEST(TranslateStream, FailuresOfTheStream) {
    ServiceDouble d;
    struct Case {
        const char* name;
        nlohmann::json reply;
        StreamResult::Kind kind;
        std::string error;
        std::vector<std::string> chunks;
    };
    const Case cases[] = {
        {"error event",
         {{"status", 200},
          {"body", sse({"a"}, false) + "data: {\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n"}},
         StreamResult::Kind::Failed,
         "API error: Overloaded (overloaded_error)",
         {"a"}},
        {"stall after the first event",
         {{"status", 200}, {"body", sse({"a", "b"})}, {"chunks", {sse({"a"}, false).size()}}, {"chunk_delay_ms", 3000}},
         StreamResult::Kind::Failed,
         "Stream stalled \u2014 no data for 30 seconds.",
         {"a"}},
        {"401 is not retried",
         {{"status", 401}, {"body", "{\"message\":\"nope\"}"}},
         StreamResult::Kind::Failed,
         "API error 401 Unauthorized: {\"message\":\"nope\"}",
         {}},
    };
    for (const auto& c : cases) {
        d.reset();
        d.program("POST", kPath, nlohmann::json::array({c.reply}));
        auto out = run_stream(config_for(d));
        EXPECT_EQ(out.result.kind, c.kind) << c.name;
        EXPECT_EQ(out.result.error, c.error) << c.name;
        EXPECT_EQ(out.chunks, c.chunks) << c.name;
        if (std::string(c.name) == "401 is not retried") {
            EXPECT_EQ(d.requests(kPath).size(), 1u);
        }
    }
}

// How a 2xx stream ends decides: some text finishes with that text, stop or no stop; no readable
// text is a failure, stop or no stop (an empty translation must not read as a success).
TEST(TranslateStream, AStreamWithoutReadableTextFails) {
    ServiceDouble d;
    const std::string stop = "data: {\"type\":\"message_stop\"}\n\n";
    const std::string no_text = std::string(kNoReadableTextText);
    struct Case {
        const char* name;
        std::string body;
        StreamResult::Kind kind;
        std::string text_or_error;
    };
    const Case cases[] = {
        {"text and a stop", sse({"Hola"}), StreamResult::Kind::Finished, "Hola"},
        {"text and no stop", sse({"half"}, false), StreamResult::Kind::Finished, "half"},
        {"a stop and nothing else", stop, StreamResult::Kind::Failed, no_text},
        {"an empty body", "", StreamResult::Kind::Failed, no_text},
        {"unreadable events and a stop",
         "data: {not json}\n\ndata: [1,2]\n\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":7}}\n\n" +
             stop,
         StreamResult::Kind::Failed, no_text},
        {"unreadable events and no stop", "data: {not json}\n\n", StreamResult::Kind::Failed, no_text},
        {"deltas without text", "data: {\"type\":\"content_block_delta\",\"delta\":{}}\n\n" + stop,
         StreamResult::Kind::Failed, no_text},
        {"only blanks", sse({" ", "\n\t"}), StreamResult::Kind::Failed, no_text},
        {"a max_tokens stop with no text",
         "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"}}\n\n" + stop,
         StreamResult::Kind::Failed, no_text},
        {"comments and event names only", ": keep-alive\n\nevent: ping\n\n", StreamResult::Kind::Failed, no_text},
    };
    for (const auto& c : cases) {
        d.reset();
        d.program("POST", kPath, nlohmann::json::array({{{"status", 200}, {"body", c.body}}}));
        auto out = run_stream(config_for(d));
        EXPECT_EQ(out.result.kind, c.kind) << c.name;
        if (c.kind == StreamResult::Kind::Finished) {
            EXPECT_EQ(out.result.text, c.text_or_error) << c.name;
        } else {
            EXPECT_EQ(out.result.error, c.text_or_error) << c.name;
            EXPECT_EQ(out.result.text, "") << c.name;
        }
    }
}

TEST(TranslateStream, MaxTokensStopAddsTheNoticeAsALastChunk) {
    ServiceDouble d;
    const std::string body = sse({"t"}, false) +
                             "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"}}\n\n"
                             "data: {\"type\":\"message_stop\"}\n\n";
    d.program("POST", kPath, nlohmann::json::array({{{"status", 200}, {"body", body}}}));
    auto out = run_stream(config_for(d));
    ASSERT_EQ(out.result.kind, StreamResult::Kind::Finished);
    const std::string notice = "\n\n[\u2026translation truncated: response exceeded max_tokens]";
    EXPECT_EQ(out.result.text, "t" + notice);
    EXPECT_EQ(out.chunks, (std::vector<std::string>{"t", notice}));
}

TEST(TranslateStream, ANewerGenerationSilencesTheStream) {
    ServiceDouble d;
    d.program("POST", kPath,
              nlohmann::json::array({{{"status", 200},
                                      {"body", sse({"a", "b", "c"})},
                                      {"chunks", {sse({"a"}, false).size(), sse({"a", "b"}, false).size()}},
                                      {"chunk_delay_ms", 200}}}));
    std::atomic<std::uint64_t> generation{7};
    std::vector<std::string> chunks;
    auto result = stream_translation(config_for(d), headers(), "m", "", "", "x", 7, generation, [&](const std::string& c) {
        chunks.push_back(c);
        generation = 8;  // a newer translation starts after the first piece
    });
    EXPECT_EQ(result.kind, StreamResult::Kind::Superseded);
    EXPECT_EQ(result.error, "Stream superseded by newer translation");
    EXPECT_EQ(chunks, std::vector<std::string>{"a"});
}

TEST(TranslateRetry, StatusesAndRefusedConnections) {
    auto& logs = testing::LogCapture::instance();
    ServiceDouble d;
    auto config = config_for(d);

    // 503 then 200: one warning, a 200 ms pause, the 200's translation.
    d.program("POST", kPath,
              nlohmann::json::array({{{"status", 503}, {"body", "busy"}}, {{"status", 200}, {"body", sse({"ok"})}}}));
    logs.clear();
    auto started = std::chrono::steady_clock::now();
    auto out = run_stream(config);
    EXPECT_EQ(out.result.kind, StreamResult::Kind::Finished);
    EXPECT_EQ(out.result.text, "ok");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(warnings_of("[Translate] retry attempt 2/3 after error: API error 503 Service Unavailable: busy"), 1);
    EXPECT_EQ(d.requests(kPath).size(), 2u);

    // 429 three times: two warnings, 200 + 600 ms of pauses, the third body in the error.
    d.reset();
    d.program("POST", kPath,
              nlohmann::json::array({{{"status", 429}, {"body", "r1"}},
                                     {{"status", 429}, {"body", "r2"}},
                                     {{"status", 429}, {"body", "r3"}}}));
    logs.clear();
    started = std::chrono::steady_clock::now();
    out = run_stream(config);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 800ms);
    EXPECT_EQ(out.result.error, "API error 429 Too Many Requests: r3");
    EXPECT_EQ(warnings_of("[Translate] retry attempt"), 2);
    EXPECT_EQ(d.requests(kPath).size(), 3u);

    // The same rules for a blocking translation, with 408 and 425.
    d.reset();
    d.program("POST", kPath,
              nlohmann::json::array({{{"status", 408}, {"body", ""}},
                                     {{"status", 425}, {"body", ""}},
                                     {{"status", 200}, {"body", "{\"content\":[{\"text\":\"fine\"}]}"}}}));
    auto blocking = translate_blocking(config, "s", "m", "", "", "x");
    ASSERT_TRUE(blocking) << blocking.error();
    EXPECT_EQ(*blocking, "fine");

    // A port nobody listens on: three refused attempts.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    ClientConfig refused = config;
    refused.base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    logs.clear();
    out = run_stream(refused);
    EXPECT_EQ(out.result.kind, StreamResult::Kind::Failed);
    EXPECT_EQ(out.result.error.rfind("Request failed: ", 0), 0u) << out.result.error;
    EXPECT_EQ(warnings_of("[Translate] retry attempt"), 2);
}

TEST(TranslateBlocking, Replies) {
    ServiceDouble d;
    struct Case {
        const char* name;
        std::string body;
        std::size_t index;  // 0 text, 1 error
        std::string expected;
    };
    const std::string no_text =
        "Model returned no text content. This can happen when the response contains only tool-use or thinking blocks "
        "\u2014 try a different model.";
    const Case cases[] = {
        {"blocks joined", R"({"content":[{"type":"text","text":"Hola"},{"text":" mundo"}]})", 0, "Hola mundo"},
        {"empty top-level text is a success", R"({"content":[{"type":"thinking"}],"text":""})", 0, ""},
        {"neither", R"({"content":[{"type":"tool_use"}]})", 1, no_text},
        {"blocks win over text", R"({"content":[{"text":"a"}],"text":"b"})", 0, "a"},
        {"top-level text only", R"({"text":"plain"})", 0, "plain"},
        {"trailing characters", R"({"text":"x"} extra)", 1, "Failed to parse response: "},
        {"duplicate key", R"({"text":"x","text":"y"})", 1, "Failed to parse response: "},
    };
    for (const auto& c : cases) {
        d.reset();
        d.program("POST", kPath, nlohmann::json::array({{{"status", 200}, {"body", c.body}}}));
        auto r = translate_blocking(config_for(d), "s", "m", "", "", "x");
        ASSERT_EQ(r.has_value(), c.index == 0) << c.name;
        const auto& value = r ? *r : r.error();
        if (std::string(c.name) == "trailing characters" || std::string(c.name) == "duplicate key") {
            EXPECT_EQ(value.rfind(c.expected, 0), 0u) << c.name << ": " << value;
            EXPECT_GT(value.size(), c.expected.size()) << c.name;
        } else {
            EXPECT_EQ(value, c.expected) << c.name;
        }
    }
    // A session id with a line feed: nothing is sent.
    d.reset();
    auto r = translate_blocking(config_for(d), "bad\nid", "m", "", "", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid session \u2014 please log in again.");
    EXPECT_TRUE(d.requests(kPath).empty());
}

TEST(TranslateDouble, DefaultRouteStreamsForAKnownSession) {
    ServiceDouble d;
    d.add_session("sess-1", "p", "e@x", "N");
    auto out = run_stream(config_for(d));
    ASSERT_EQ(out.result.kind, StreamResult::Kind::Finished) << out.result.error;
    EXPECT_EQ(out.result.text, "Traducido: hello");
    EXPECT_GT(out.chunks.size(), 1u);
}

}  // namespace
}  // namespace nimbrel::translate
