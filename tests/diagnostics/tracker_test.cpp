#include <gtest/gtest.h>

#include <regex>

#include "diagnostics/tracker.hpp"
#include "diagnostics/usage_event.hpp"
#include "platform/fake/fake_clock.hpp"
#include "support/captured_log.hpp"
#include "support/service_double.hpp"

namespace nimbrel::diagnostics {
namespace {

using nimbrel::testing::ServiceDouble;

struct TrackerUpload : ::testing::Test {
    ServiceDouble service;
    std::string endpoint = service.base() + "/api/tracking/events";

    std::shared_ptr<BatchTracker> manual(const std::optional<std::string>& session = std::nullopt) {
        TrackerConfig c;
        c.endpoint = endpoint;
        c.headers = tracker_headers(session);
        c.manual_ticks = true;
        return std::make_shared<BatchTracker>(c);
    }
    static void send(BatchTracker& t, int n, const std::string& prefix = "e") {
        for (int i = 0; i < n; ++i) t.enqueue(UsageEvent{prefix + std::to_string(i), "", nullptr});
    }
    // The number of events of each POST so far.
    std::vector<std::size_t> posts() {
        std::vector<std::size_t> sizes;
        for (auto& r : service.requests("/api/tracking/events")) {
            sizes.push_back(nlohmann::json::parse(r["body"].get<std::string>())["events"].size());
        }
        return sizes;
    }
};

TEST_F(TrackerUpload, BatchesTicksAndChunks) {
    auto t = manual();
    send(*t, 20);
    ASSERT_TRUE(t->wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(posts(), std::vector<std::size_t>{20});

    send(*t, 19);
    ASSERT_TRUE(t->wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(posts(), std::vector<std::size_t>{20}) << "19 wait for the tick";
    t->tick();
    ASSERT_TRUE(t->wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(posts(), (std::vector<std::size_t>{20, 19}));

    t->tick();  // an empty buffer sends nothing
    ASSERT_TRUE(t->wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(posts().size(), 2u);
}

TEST_F(TrackerUpload, ALargeBufferGoesInChunksOf50AndAFailedChunkDoesNotStopTheRest) {
    TrackerConfig c;
    c.endpoint = endpoint;
    c.headers = tracker_headers(std::nullopt);
    c.manual_ticks = true;
    c.batch_size = 1000;  // let 120 gather
    auto t = std::make_shared<BatchTracker>(c);
    service.program("POST", "/api/tracking/events",
                    {{{"status", 503}, {"body", "busy"}}, {{"status", 200}, {"body", "not json"}},
                     {{"status", 200}, {"body", R"([20,0])"}}});
    test::CapturedLog::instance().take();
    send(*t, 120);
    t->request_flush();
    ASSERT_TRUE(t->wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(posts(), (std::vector<std::size_t>{50, 50, 20}));
    std::string lines;
    for (auto& l : test::CapturedLog::instance().take()) lines += l + "\n";
    EXPECT_NE(lines.find("tracking flush failed status=503 Service Unavailable"), std::string::npos) << lines;
    EXPECT_NE(lines.find("failed to parse tracking response: "), std::string::npos) << lines;
    // Nothing is resent.
    t->tick();
    ASSERT_TRUE(t->wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(posts().size(), 3u);
}

TEST_F(TrackerUpload, TheBufferKeepsTheNewest500) {
    TrackerConfig c;
    c.endpoint = endpoint;
    c.manual_ticks = true;
    c.batch_size = 100000;
    auto t = std::make_shared<BatchTracker>(c);
    send(*t, 520);
    t->close();
    ASSERT_TRUE(t->wait_ended(std::chrono::seconds(10)));
    auto requests = service.requests("/api/tracking/events");
    ASSERT_EQ(requests.size(), 10u);
    auto first = nlohmann::json::parse(requests[0]["body"].get<std::string>());
    EXPECT_EQ(first["events"][0]["event_name"], "e20");
}

TEST_F(TrackerUpload, ShutdownFlushesAndLaterEventsAreDropped) {
    auto t = manual();
    send(*t, 3);
    platform::fake::FakeClock clock;
    shutdown_tracker(t, clock);
    ASSERT_TRUE(t->wait_ended(std::chrono::seconds(10)));
    EXPECT_EQ(posts(), std::vector<std::size_t>{3});
    EXPECT_FALSE(t->enqueue(UsageEvent{"late", "", nullptr}));
    EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100)});
}

TEST_F(TrackerUpload, WireFormAndHeaders) {
    auto signed_in = manual("sess-1");
    signed_in->enqueue(UsageEvent{"panel_shown", "", nullptr});
    signed_in->enqueue(UsageEvent{"filter_changed", "2026-01-02T03:04:05.123+00:00", {{"filter", "image"}}});
    signed_in->enqueue(UsageEvent{"x", "", nlohmann::json::object()});
    signed_in->close();
    ASSERT_TRUE(signed_in->wait_ended(std::chrono::seconds(10)));
    auto signed_out = manual(std::nullopt);
    signed_out->enqueue(UsageEvent{"a", "", nullptr});
    signed_out->close();
    ASSERT_TRUE(signed_out->wait_ended(std::chrono::seconds(10)));
    auto bad = manual(std::string("bad\r\nX: 1"));
    bad->enqueue(UsageEvent{"b", "", nullptr});
    bad->close();
    ASSERT_TRUE(bad->wait_ended(std::chrono::seconds(10)));

    auto requests = service.requests("/api/tracking/events");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["body"],
              R"({"events":[{"product":"nim_brel","event_name":"panel_shown"},)"
              R"({"product":"nim_brel","event_name":"filter_changed","event_time":"2026-01-02T03:04:05.123+00:00","properties":{"filter":"image"}},)"
              R"({"product":"nim_brel","event_name":"x","properties":{}}]})");
    EXPECT_EQ(ServiceDouble::header_names(requests[0]),
              (std::vector<std::string>{"Host", "Cookie", "User-Agent", "VR-AppId", "VR-Version", "VR-Channel",
                                        "Content-Type", "Content-Length"}));
    EXPECT_EQ(ServiceDouble::header(requests[0], "Cookie"), "session_id=sess-1");
    EXPECT_EQ(ServiceDouble::header(requests[0], "VR-Channel"), "linux");
    const std::vector<std::string> no_cookie{"Host",       "User-Agent",   "VR-AppId",      "VR-Version",
                                             "VR-Channel", "Content-Type", "Content-Length"};
    EXPECT_EQ(ServiceDouble::header_names(requests[1]), no_cookie);
    EXPECT_EQ(ServiceDouble::header_names(requests[2]), no_cookie) << "an id that is no header value is left out";
}

TEST_F(TrackerUpload, TheSlotFollowsTheSession) {
    auto slot = start_tracker(service.base(), std::nullopt);
    platform::fake::FakeClock clock;
    track(*slot, "before", nullptr);
    reset_tracker_session(*slot, std::string("new-session"), clock);
    track(*slot, "after", nullptr);
    track_app_launched(*slot);
    auto current = std::dynamic_pointer_cast<BatchTracker>(slot->slot.snapshot());
    ASSERT_TRUE(current);
    request_tracker_flush(*slot);
    ASSERT_TRUE(current->wait_idle(std::chrono::seconds(10)));
    // The old tracker's final upload and the new one's flush.
    for (int i = 0; i < 100 && service.requests("/api/tracking/events").size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto requests = service.requests("/api/tracking/events");
    ASSERT_EQ(requests.size(), 2u);
    std::map<std::string, nlohmann::json> by_cookie;
    for (auto& r : requests) by_cookie[ServiceDouble::header(r, "Cookie")] = nlohmann::json::parse(r["body"].get<std::string>());
    EXPECT_EQ(by_cookie["<absent>"]["events"][0]["event_name"], "before");
    auto after = by_cookie["session_id=new-session"]["events"];
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0]["event_name"], "after");
    EXPECT_EQ(after[1]["properties"], (nlohmann::json{{"version", NIMBREL_PROJECT_VERSION}, {"os", "linux"}, {"arch", "x86_64"}}));
    // Event times: RFC 3339 UTC, fraction of 0, 3, 6 or 9 digits.
    std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
    EXPECT_TRUE(std::regex_match(after[0]["event_time"].get<std::string>(), form)) << after[0]["event_time"];
    // Exit: the slot is emptied and later events do nothing.
    std::shared_ptr<UsageTracker> taken;
    {
        auto guard = slot->slot.lock();
        taken = std::exchange(*guard, nullptr);
    }
    shutdown_tracker(taken, clock);
    track(*slot, "after exit", nullptr);
}

}  // namespace
}  // namespace nimbrel::diagnostics
