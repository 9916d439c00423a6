#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/result_text.hpp"
#include "translate/sse_stream.hpp"

namespace nimbrel::translate {
namespace {

// The failed step is nothing, with the stream's error text.
struct Fed {
    std::vector<std::string> chunks;
    std::optional<SseStream::Step> step = SseStream::Step::More;
    std::string text;
    std::string error;
};

// Feeds the body cut at the given offsets.
Fed feed_cut(const std::string& body, const std::vector<std::size_t>& cuts) {
    Fed out;
    SseStream sse([&](const std::string& c) { out.chunks.push_back(c); });
    std::size_t start = 0;
    auto ends = cuts;
    ends.push_back(body.size());
    for (auto end : ends) {
        if (end <= start) continue;
        std::tie(out.step, out.error) = test::split(sse.feed(std::string_view(body).substr(start, end - start)));
        start = end;
        if (out.step != SseStream::Step::More) break;
    }
    out.text = out.step == SseStream::Step::Done ? sse.finish() : sse.text();
    return out;
}

const std::string kTwoEvents =
    "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Ho\xC3\xA1\"}}\n\n"
    "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\" \xE4\xB8\x96\"}}\n\n"
    "data: {\"type\":\"message_stop\"}\n\n";

TEST(SseStream, EveryCutPositionOfATwoEventStreamGivesTheSameChunks) {
    // Single cuts at every byte (mid-line and mid-character included), then pairs of cuts.
    for (std::size_t a = 0; a <= kTwoEvents.size(); ++a) {
        auto fed = feed_cut(kTwoEvents, {a});
        ASSERT_EQ(fed.step, SseStream::Step::Done) << "cut at " << a;
        EXPECT_EQ(fed.chunks, (std::vector<std::string>{"Ho\xC3\xA1", " \xE4\xB8\x96"})) << "cut at " << a;
        EXPECT_EQ(fed.text, "Ho\xC3\xA1 \xE4\xB8\x96") << "cut at " << a;
    }
    for (std::size_t a = 1; a < kTwoEvents.size(); a += 3) {
        for (std::size_t b = a + 1; b < kTwoEvents.size(); b += 5) {
            auto fed = feed_cut(kTwoEvents, {a, b});
            ASSERT_EQ(fed.text, "Ho\xC3\xA1 \xE4\xB8\x96") << a << "," << b;
        }
    }
    // One byte at a time.
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < kTwoEvents.size(); ++i) every.push_back(i);
    EXPECT_EQ(feed_cut(kTwoEvents, every).chunks.size(), 2u);
}

TEST(SseStream, LineFormsAndEventKinds) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<SseStream::Step> step;
        std::string text;
        std::string error;
    };
    const std::string stop = "data: {\"type\":\"message_stop\"}\n";
    const Case cases[] = {
        {"CRLF line ends read like LF",
         "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"a\"}}\r\n\r\ndata:{\"type\":\"message_stop\"}\r\n",
         SseStream::Step::Done, "a", ""},
        {"comments, event names and blank lines are skipped",
         ": keep-alive\nevent: content_block_delta\n\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"b\"}}\n" +
             stop,
         SseStream::Step::Done, "b", ""},
        {"a payload that is not JSON is skipped",
         "data: [DONE]\ndata:\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"c\"}}\n" + stop,
         SseStream::Step::Done, "c", ""},
        {"a duplicate key makes the event unreadable",
         "data: {\"type\":\"content_block_delta\",\"type\":\"x\",\"delta\":{\"text\":\"no\"}}\n" + stop,
         SseStream::Step::Done, "", ""},
        {"unknown kinds and a missing type are ignored",
         "data: {\"type\":\"ping\"}\ndata: {\"delta\":{\"text\":\"no\"}}\n" + stop, SseStream::Step::Done, "", ""},
        {"an error event fails with message and type",
         "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n",
         std::nullopt, "", "API error: Overloaded (overloaded_error)"},
        {"an error object without keys", "data: {\"error\":{}}\n", std::nullopt, "", "API error: unknown"},
        {"an error beside a delta wins over it",
         "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"x\"},\"error\":{\"message\":\"m\"}}\n",
         std::nullopt, "", "API error: m"},
        {"lines after message_stop in the same piece are ignored",
         stop + "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"late\"}}\n", SseStream::Step::Done, "", ""},
        {"max_tokens adds the notice",
         "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"t\"}}\n"
         "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"}}\n" +
             stop,
         SseStream::Step::Done, "t\n\n[\u2026translation truncated: response exceeded max_tokens]", ""},
        {"another stop reason adds nothing",
         "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"t\"}}\n"
         "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n" +
             stop,
         SseStream::Step::Done, "t", ""},
        {"a body without message_stop is not done",
         "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"half\"}}\n", SseStream::Step::More, "half", ""},
    };
    for (const auto& c : cases) {
        auto fed = feed_cut(c.body, {});
        EXPECT_EQ(fed.step, c.step) << c.name;
        EXPECT_EQ(fed.text, c.text) << c.name;
        EXPECT_EQ(fed.error, c.error) << c.name;
    }
    EXPECT_EQ(SseStream::kTruncationNotice.size(), 58u);
}

TEST(SseStream, TextCapCutsOnCharacterBoundaries) {
    std::vector<std::string> chunks;
    SseStream sse([&](const std::string& c) { chunks.push_back(c); });
    auto delta = [](const std::string& t) {
        return "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"" + t + "\"}}\n";
    };
    sse.feed(delta(std::string(SseStream::kTextCap - 2, 'a')));
    ASSERT_EQ(chunks.size(), 1u);
    // Nothing of a 3-byte character fits into the last 2 bytes: U+FFFD goes in, no chunk.
    sse.feed(delta("\xE4\xB8\x96z"));
    EXPECT_EQ(chunks.size(), 1u);
    EXPECT_EQ(sse.text().size(), SseStream::kTextCap + 1);
    EXPECT_EQ(sse.text().substr(sse.text().size() - 3), "\xEF\xBF\xBD");
    sse.feed(delta("more"));
    EXPECT_EQ(chunks.size(), 1u);

    chunks.clear();
    SseStream partial([&](const std::string& c) { chunks.push_back(c); });
    partial.feed(delta(std::string(SseStream::kTextCap - 4, 'a')));
    partial.feed(delta("bc\xE4\xB8\x96"));  // "bc" fits, the character does not
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1], "bc");
    EXPECT_EQ(partial.text().size(), SseStream::kTextCap - 2);
}

TEST(SseStream, LineLongerThanTheBufferLimitFails) {
    SseStream sse({});
    EXPECT_EQ(sse.feed(std::string(SseStream::kLineLimit, 'x')), SseStream::Step::More);
    const std::string aborted = "Stream aborted: line buffer exceeded 1048576 bytes without newline";
    EXPECT_EQ(test::error_of(sse.feed("y")), aborted);
    // The failure stays: a later piece, even one that completes the line, gets it again.
    EXPECT_EQ(test::error_of(sse.feed("\n")), aborted);
}

}  // namespace
}  // namespace nimbrel::translate
