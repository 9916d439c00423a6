#include <gtest/gtest.h>

#include <future>

#include "app/command_table.hpp"
#include "diagnostics/tracker.hpp"
#include "diagnostics/usage_commands.hpp"
#include "diagnostics/usage_event.hpp"
#include "framework/app.hpp"
#include "framework/invocation.hpp"
#include "platform/fake/fake_platform.hpp"

namespace nimbrel::diagnostics {
namespace {

struct Queue final : UsageTracker {
    std::mutex mutex;
    std::vector<UsageEvent> events;
    bool enqueue(UsageEvent e) override {
        std::lock_guard g(mutex);
        events.push_back(std::move(e));
        return true;
    }
};

struct TrackEvent : ::testing::Test {
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    std::shared_ptr<Tracker> slot = std::make_shared<Tracker>();
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();

    void SetUp() override {
        *slot->slot.lock() = queue;
        app->state().manage(slot);
    }
    std::pair<bool, nlohmann::json> call(nlohmann::json args) {
        auto promise = std::make_shared<std::promise<std::pair<bool, nlohmann::json>>>();
        auto future = promise->get_future();
        framework::Invocation inv{"track_event", std::move(args), "main", app,
                                  framework::Reply([promise](bool ok, nlohmann::json v) { promise->set_value({ok, v}); })};
        EXPECT_TRUE(app::invoke_handler(std::move(inv)));
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }
};

TEST_F(TrackEvent, OnlyAllowlistedEventsWithTheirAllowedTextProperties) {
    const std::string b64(64, 'x');
    const std::string b65(65, 'x');
    // Four two-byte letters and 56 ASCII: 64 bytes in 60 characters.
    const std::string utf8_64 = std::string("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9") + std::string(56, 'a');
    const std::string utf8_65 = utf8_64 + "a";
    struct Case {
        const char* name;
        nlohmann::json args;
        bool queued;
        nlohmann::json properties;  // as queued; null: no properties at all
    };
    const Case cases[] = {
        {"no properties stay absent", {{"eventName", "panel_shown"}}, true, nullptr},
        {"null properties are none", {{"eventName", "panel_hidden"}, {"properties", nullptr}}, true, nullptr},
        {"unknown keys are dropped",
         {{"eventName", "filter_changed"}, {"properties", {{"filter", "image"}, {"other", "x"}}}},
         true,
         {{"filter", "image"}}},
        {"a number is dropped", {{"eventName", "filter_changed"}, {"properties", {{"filter", 3}}}}, true,
         nlohmann::json::object()},
        {"arrays, objects, booleans and null are dropped",
         {{"eventName", "filter_changed"}, {"properties", {{"filter", nlohmann::json::array({"a"})}}}},
         true,
         nlohmann::json::object()},
        {"64 bytes stay", {{"eventName", "filter_changed"}, {"properties", {{"filter", b64}}}}, true, {{"filter", b64}}},
        {"65 bytes go", {{"eventName", "filter_changed"}, {"properties", {{"filter", b65}}}}, true,
         nlohmann::json::object()},
        {"bytes, not characters, are counted (64)",
         {{"eventName", "filter_changed"}, {"properties", {{"filter", utf8_64}}}},
         true,
         {{"filter", utf8_64}}},
        {"bytes, not characters, are counted (65)",
         {{"eventName", "filter_changed"}, {"properties", {{"filter", utf8_65}}}},
         true,
         nlohmann::json::object()},
        {"an event without allowed keys loses every property",
         {{"eventName", "screenshot_saved"}, {"properties", {{"filter", "x"}}}},
         true,
         nlohmann::json::object()},
        {"an unlisted event is dropped", {{"eventName", "clip_deleted"}}, false, nullptr},
        {"names match exactly", {{"eventName", "Panel_Shown"}}, false, nullptr},
    };
    for (const auto& c : cases) {
        queue->events.clear();
        auto [ok, value] = call(c.args);
        EXPECT_TRUE(ok) << c.name << ": " << value;
        EXPECT_EQ(value, nullptr) << c.name;
        ASSERT_EQ(queue->events.size(), c.queued ? 1u : 0u) << c.name;
        if (!c.queued) continue;
        EXPECT_EQ(queue->events[0].name, c.args["eventName"]) << c.name;
        EXPECT_EQ(queue->events[0].properties, c.properties) << c.name;
    }
}

TEST_F(TrackEvent, MalformedArgumentsAreRejectedBeforeAnythingIsQueued) {
    struct Case {
        nlohmann::json args;
        std::string error;
    };
    const Case cases[] = {
        {nlohmann::json::object(),
         "invalid args `eventName` for command `track_event`: command track_event missing required key eventName"},
        {{{"eventName", 7}},
         "invalid args `eventName` for command `track_event`: invalid type: integer `7`, expected a string"},
        {{{"eventName", "panel_shown"}, {"properties", "x"}},
         "invalid args `properties` for command `track_event`: invalid type: string \"x\", expected a map"},
        {{{"eventName", "panel_shown"}, {"properties", nlohmann::json::array()}},
         "invalid args `properties` for command `track_event`: invalid type: sequence, expected a map"},
    };
    for (const auto& c : cases) {
        auto [ok, value] = call(c.args);
        EXPECT_FALSE(ok) << c.args;
        EXPECT_EQ(value, c.error);
    }
    EXPECT_TRUE(queue->events.empty());
}

TEST_F(TrackEvent, AnEmptySlotDropsTheEventAndStillResolves) {
    *slot->slot.lock() = nullptr;
    auto [ok, value] = call({{"eventName", "panel_shown"}});
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, nullptr);
    EXPECT_TRUE(queue->events.empty());
}

}  // namespace
}  // namespace nimbrel::diagnostics
