#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "framework/app.hpp"
#include "framework/event_bus.hpp"
#include "framework/invocation.hpp"
#include "framework/state_registry.hpp"
#include "framework/thread_pool.hpp"
#include "framework/write_once.hpp"
#include "platform/fake/fake_platform.hpp"
#include "support/eventually.hpp"

namespace nimbrel::framework {
namespace {

using ::testing::ElementsAre;

TEST(StateRegistry, OneObjectPerTypeFirstWins) {
    StateRegistry reg;
    EXPECT_EQ(reg.try_get<int>(), nullptr);
    EXPECT_TRUE(reg.manage(std::make_shared<int>(1)));
    EXPECT_FALSE(reg.manage(std::make_shared<int>(2)));
    EXPECT_EQ(*reg.try_get<int>(), 1);
    EXPECT_TRUE(reg.manage(std::make_shared<std::string>("s")));
    EXPECT_EQ(reg.size(), 2u);
}

struct RecordingSink : PageEventSink {
    std::vector<std::string> seen;
    void deliver(const std::string& target, const std::string& event, const EventPayload& payload) override {
        seen.push_back((target.empty() ? std::string("*") : target) + ":" + event + ":" + payload.dump());
    }
};

TEST(EventBus, EmitsToPagesAndNativeListeners) {
    EventBus bus;
    auto sink = std::make_shared<RecordingSink>();
    bus.set_page_sink(sink);
    std::vector<std::string> heard;
    // Appended rather than "a" + dump(): GCC 12 at -O3 warns falsely (-Wrestrict) on a literal
    // put before a temporary string.
    auto id = bus.listen("a", [&](const EventPayload& p) { heard.push_back(std::string("a").append(p.dump())); });
    bus.once("b", [&](const EventPayload& p) { heard.push_back(std::string("b").append(p.dump())); });
    bus.emit("a", 1);
    bus.emit_to("main", "b", "x");
    bus.emit_to("main", "b", "y");  // once: no second call
    bus.unlisten(id);
    bus.emit("a", 2);
    EXPECT_THAT(heard, ElementsAre("a1", "b\"x\""));
    EXPECT_THAT(sink->seen, ElementsAre("*:a:1", "main:b:\"x\"", "main:b:\"y\"", "*:a:2"));
}

TEST(EventBus, ListenerMayListenDuringEmit) {
    EventBus bus;
    int inner = 0;
    bus.listen("e", [&](const nlohmann::json&) { bus.listen("e", [&](const nlohmann::json&) { ++inner; }); });
    bus.emit("e");
    bus.emit("e");
    EXPECT_EQ(inner, 1);
}

TEST(Reply, AnswersExactlyOnce) {
    int calls = 0;
    Reply r([&](bool, nlohmann::json) { ++calls; });
    Reply copy = r;
    r.resolve(1);
    copy.reject("late");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(copy.answered());
}

TEST(WriteOnce, FirstValueStays) {
    WriteOnce<std::string> cell;
    EXPECT_EQ(cell.get(), nullptr);
    EXPECT_TRUE(cell.set("a"));
    EXPECT_FALSE(cell.set("b"));
    EXPECT_EQ(*cell.get(), "a");
}

TEST(ThreadPool, GrowsToItsLimitRunsEveryTaskAndLetsIdleThreadsGo) {
    ThreadPool pool("test", 0, 3, std::chrono::milliseconds(50));
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> running{0}, done{0};
    for (int i = 0; i < 10; ++i) {
        pool.post([&, open] {
            ++running;
            open.wait();
            --running;
            ++done;
        });
    }
    // Every task waits for the gate, so no thread is ever idle: each post starts a thread until the
    // limit, and none after it.
    EXPECT_EQ(pool.thread_count(), 3u);
    EXPECT_TRUE(test::eventually([&] { return running.load() == 3; })) << running.load() << " tasks at once";
    gate.set_value();
    pool.wait_idle();
    EXPECT_EQ(done.load(), 10);

    // Idle threads leave after their timeout; new work brings one back.
    EXPECT_TRUE(test::eventually([&] { return pool.thread_count() == 0; })) << pool.thread_count() << " threads stayed";
    pool.post([&] { ++done; });
    EXPECT_EQ(pool.thread_count(), 1u);
    pool.wait_idle();
    EXPECT_EQ(done.load(), 11);
}

TEST(AppRunLoop, ExitRequestWithoutCodeIsPreventedAndWithCodeEnds) {
    platform::fake::FakePlatform fake;
    auto app = std::make_shared<App>(fake.platform());
    std::vector<std::string> events;
    int code = app->run(
        [&](App& a) {
            events.push_back("setup");
            a.request_exit(std::nullopt);
            a.request_exit(3);
        },
        [&](App&, RunEvent& e) {
            switch (e.kind) {
                case RunEventKind::Ready: events.push_back("ready"); break;
                case RunEventKind::ExitRequested:
                    events.push_back(e.exit_code ? "exit-requested:" + std::to_string(*e.exit_code) : "exit-requested");
                    if (!e.exit_code) e.prevent_exit();
                    break;
                case RunEventKind::Exit: events.push_back("exit"); break;
            }
        });
    EXPECT_EQ(code, 3);
    EXPECT_THAT(events, ElementsAre("setup", "ready", "exit-requested", "exit-requested:3", "exit"));
}

TEST(AppRunLoop, TerminateSignalEndsThroughTheCleanExit) {
    platform::fake::FakePlatform fake;
    auto app = std::make_shared<App>(fake.platform());
    std::weak_ptr<App> weak = app;
    fake.main_loop->on_terminate_request([weak] {
        if (auto a = weak.lock()) a->request_exit(0);
    });
    std::vector<std::string> events;
    int code = app->run([&](App&) { fake.main_loop->raise_terminate(); },
                        [&](App&, RunEvent& e) {
                            if (e.kind == RunEventKind::Exit) events.push_back("exit");
                        });
    EXPECT_EQ(code, 0);
    EXPECT_THAT(events, ElementsAre("exit"));
    app->deliver_exit_event();  // a second delivery (display lost later) does nothing
    EXPECT_THAT(events, ElementsAre("exit"));
}

}  // namespace
}  // namespace nimbrel::framework
