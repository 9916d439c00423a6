// Replies a hostile or broken server can send: endless, dripping, lying about their length,
// flooding their head. Each ends with a clear error, and the client's memory stays flat.
#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <stdexcept>

#include "net/http_client.hpp"
#include "support/peak_memory.hpp"
#include "support/service_double.hpp"

namespace nimbrel::net {
namespace {

using nlohmann::json;
using testing::kMiB;
using testing::ServiceDouble;

// A body of about 256 MiB stands for an endless one: far above every limit, and finite so that
// a client without limits fails the memory check instead of running out of memory.
json endless(int status = 200, json headers = json::array()) {
    return {{"status", status},
            {"headers", headers},
            {"repeat", {{"piece", std::string(65536, 'e')}, {"times", 4096}}}};
}

TEST(ReplyLimits, HostileRepliesEndWithAClearErrorAndFlatMemory) {
    ServiceDouble d;
    enum class Mode { Whole, Reader, Stream };
    struct Case {
        const char* name;
        json reply;
        Mode mode;
        std::uint64_t limit;
        std::string error;
        long head_status;
    };
    const json huge_length = json::array({json::array({"Content-Length", "17179869184"})});
    const Case cases[] = {
        {"endless body kept whole", endless(), Mode::Whole, kJsonReplyLimit, "the reply is larger than 8 MiB", 200},
        {"endless body to a reader", endless(), Mode::Reader, 4 * kMiB, "the reply is larger than 4 MiB", 200},
        {"endless error body of a stream", endless(500), Mode::Stream, kJsonReplyLimit,
         "the reply is larger than 8 MiB", 500},
        {"a 16 GiB Content-Length, refused before its body",
         {{"status", 200}, {"headers", huge_length}, {"body", "short"}, {"repeat", {{"times", 0}}}},
         Mode::Reader, 512 * kMiB, "the reply is larger than 512 MiB", 200},
        {"a head of endless header lines",
         {{"status", 200}, {"header_flood", {{"line", "X-Pad: " + std::string(100, 'p')}, {"times", 20000}}}},
         Mode::Whole, kJsonReplyLimit, "the reply's head is larger than 256 KiB", 0},
    };
    for (const auto& c : cases) {
        d.reset();
        d.program("GET", "/hostile", json::array({c.reply}));
        Request r;
        r.url = d.base() + "/hostile";
        r.policy = json_policy();
        r.policy.max_body_bytes = c.limit;
        Outcome o;
        std::uint64_t handed = 0;
        const auto growth = testing::peak_memory_growth([&] {
            switch (c.mode) {
                case Mode::Whole: o = send(r); break;
                case Mode::Reader:
                    o = send(r, nullptr, [&](std::string_view piece) {
                        handed += piece.size();
                        return true;
                    });
                    break;
                case Mode::Stream:
                    o = send_stream(r, [&](long, std::string_view piece) {
                        handed += piece.size();
                        return true;
                    });
                    break;
            }
        });
        EXPECT_FALSE(o.ok()) << c.name;
        EXPECT_EQ(o.error, c.error) << c.name;
        EXPECT_EQ(o.failure, FailureKind::TooLarge) << c.name;
        EXPECT_EQ(o.head_status, c.head_status) << c.name;
        EXPECT_LE(handed, c.limit) << c.name;
        // The limit and the transport's buffers; an unbounded client grows by hundreds of MiB.
        EXPECT_LT(growth, c.limit + 32 * kMiB) << c.name;
    }
}

// A server that sends a byte now and then passes the low-speed limit; the total deadline ends a
// JSON exchange and the minimum average rate a long download.
TEST(ReplyLimits, ADripEndsAtTheDeadlineOrBelowTheMinimumRate) {
    ServiceDouble d;
    const json drip = {{"status", 200}, {"repeat", {{"piece", "{"}, {"times", 120}, {"delay_ms", 250}}}};
    struct Case {
        const char* name;
        RequestPolicy policy;
        FailureKind failure;
        std::string error_start;
    };
    RequestPolicy deadline = json_policy();
    deadline.total_timeout = std::chrono::seconds(2);
    RequestPolicy rate = guarded_policy();
    rate.min_average_rate = 100;
    rate.min_rate_after = std::chrono::seconds(2);
    const Case cases[] = {
        {"total deadline", deadline, FailureKind::Timeout, "Operation timed out after"},
        {"minimum average rate", rate, FailureKind::TooSlow, "the reply came slower than 100 bytes a second"},
    };
    for (const auto& c : cases) {
        d.reset();
        d.program("GET", "/drip", json::array({drip}));
        Request r;
        r.url = d.base() + "/drip";
        r.policy = c.policy;
        const auto start = std::chrono::steady_clock::now();
        auto o = send(r);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(o.ok()) << c.name;
        EXPECT_EQ(o.failure, c.failure) << c.name;
        EXPECT_EQ(o.error.rfind(c.error_start, 0), 0u) << c.name << ": " << o.error;
        // The drip lasts 30 s; the limits end it after about 2 s.
        EXPECT_LT(took, std::chrono::seconds(15)) << c.name;
    }
}

// Nothing may unwind through libcurl: a reader that throws, or runs out of memory, ends its
// transfer with an error, and the process and the client go on.
TEST(ReplyLimits, AReaderThatThrowsEndsTheTransferWithAnError) {
    ServiceDouble d;
    d.program("GET", "/body", json::array({{{"status", 200}, {"body", std::string(1000, 'b')}}}));
    Request r;
    r.url = d.base() + "/body";
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::string error;
    };
    const Case cases[] = {
        {"a standard exception", [] { throw std::runtime_error("disk full"); },
         "the reply could not be taken: disk full"},
        {"out of memory", [] { throw std::bad_alloc(); }, "out of memory while receiving the reply"},
        {"anything else", [] { throw 42; }, "the reply could not be taken"},
    };
    for (const auto& c : cases) {
        auto body = send(r, nullptr, [&](std::string_view) -> bool {
            c.fault();
            return true;
        });
        EXPECT_EQ(body.error, c.error) << "body reader: " << c.name;
        auto head = send(r, nullptr, [](std::string_view) { return true; },
                         [&](long, const std::vector<Header>&) -> bool {
                             c.fault();
                             return true;
                         });
        EXPECT_EQ(head.error, c.error) << "head reader: " << c.name;
        auto stream = send_stream(r, [&](long, std::string_view) -> bool {
            c.fault();
            return true;
        });
        EXPECT_EQ(stream.error, c.error) << "stream reader: " << c.name;
        EXPECT_FALSE(body.ok() || head.ok() || stream.ok()) << c.name;
    }
    auto after = send(r);
    ASSERT_TRUE(after.ok()) << after.error;
    EXPECT_EQ(after.response->body.size(), 1000u);
}

TEST(ReplyLimits, LimitsAreNamedInWholeUnits) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {8 * kMiB, "8 MiB"}, {256 * 1024, "256 KiB"}, {100, "100 bytes"}, {kMiB + 1, "1048577 bytes"}, {0, "0 bytes"}};
    for (auto [bytes, text] : cases) EXPECT_EQ(byte_size_text(bytes), text);
}

}  // namespace
}  // namespace nimbrel::net
