#include "framework/page_bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "framework/app.hpp"
#include "framework/page_bridge_script.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/page_call.hpp"

namespace nimbrel::framework {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What one page call got back.
struct Answer {
    int count = 0;
    bool ok = false;
    nlohmann::json value;
};

struct Delivered {
    platform::ViewId view;
    std::string script;
};

class PageBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<App>(fake.platform());
        services.invoke = [this](Invocation&& inv) {
            invoked.push_back(inv.command + "@" + inv.window_label);
            if (inv.command != "known") return false;
            inv.reply.resolve(nlohmann::json{{"args", inv.args}});
            return true;
        };
        services.grant_allows = [this](std::string_view op, std::string_view label) {
            grant_asked.push_back(std::string(op) + "@" + std::string(label));
            return label != "user-guide";
        };
        services.not_allowed_text = [](std::string_view op) {
            return "Command " + std::string(op) + " not allowed by ACL";
        };
    }

    void make_bridge() {
        bridge = std::make_shared<PageBridge>(app, services, [this](platform::ViewId view, std::string script) {
            delivered.push_back({view, std::move(script)});
        });
        app->events().set_page_sink(bridge);
    }

    std::shared_ptr<Answer> call(std::string command, nlohmann::json args, std::string label, platform::ViewId view) {
        auto answer = std::make_shared<Answer>();
        platform::PageCall c{std::move(command), std::move(args), std::move(label), view,
                             Reply([answer](bool ok, nlohmann::json value) {
                                 ++answer->count;
                                 answer->ok = ok;
                                 answer->value = std::move(value);
                             })};
        bridge->page_call(std::move(c));
        return answer;
    }

    void listen(platform::ViewId view, const std::string& label, const std::string& event, std::uint64_t id) {
        auto a = call("plugin:event|listen", {{"event", event}, {"handler", id}}, label, view);
        ASSERT_EQ(a->count, 1);
        ASSERT_TRUE(a->ok) << a->value;
    }

    std::vector<platform::ViewId> delivered_views() const {
        std::vector<platform::ViewId> out;
        for (const auto& d : delivered) out.push_back(d.view);
        return out;
    }

    platform::fake::FakePlatform fake;
    std::shared_ptr<App> app;
    BridgeServices services;
    std::shared_ptr<PageBridge> bridge;
    std::vector<std::string> invoked;
    std::vector<std::string> grant_asked;
    std::vector<Delivered> delivered;
};

TEST_F(PageBridgeTest, PageCommandsGoToTheHandlerWithTheNativeLabelAndAnswerOnce) {
    make_bridge();
    auto known = call("known", {{"clipId", 7}}, "preview", 3);
    EXPECT_EQ(known->count, 1);
    EXPECT_TRUE(known->ok);
    EXPECT_EQ(known->value, (nlohmann::json{{"args", {{"clipId", 7}}}}));

    auto unknown = call("get_clips ", nlohmann::json::object(), "main", 1);
    EXPECT_EQ(unknown->count, 1);
    EXPECT_FALSE(unknown->ok);
    EXPECT_EQ(unknown->value, "Command get_clips  not found");

    // Page commands are not subject to the grant, even from windows it does not list.
    auto guide = call("known", nlohmann::json::object(), "user-guide", 9);
    EXPECT_TRUE(guide->ok);
    EXPECT_THAT(invoked, ElementsAre("known@preview", "get_clips @main", "known@user-guide"));
    EXPECT_THAT(grant_asked, IsEmpty());
}

TEST_F(PageBridgeTest, FrameworkOperationsAreCheckedAgainstTheGrantBeforeAnything) {
    make_bridge();
    // Missing arguments would be an argument error; the refusal comes first and nothing registers.
    auto refused = call("plugin:event|listen", nlohmann::json::object(), "user-guide", 4);
    EXPECT_EQ(refused->count, 1);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->value, "Command plugin:event|listen not allowed by ACL");
    EXPECT_EQ(bridge->listener_count(4), 0u);

    auto autostart = call("plugin:autostart|enable", nlohmann::json::object(), "user-guide", 4);
    EXPECT_EQ(autostart->value, "Command plugin:autostart|enable not allowed by ACL");
    EXPECT_THAT(grant_asked, ElementsAre("plugin:event|listen@user-guide", "plugin:autostart|enable@user-guide"));
    // "plugin:" names never reach the command handler.
    EXPECT_THAT(invoked, IsEmpty());
}

TEST_F(PageBridgeTest, FrameworkOperationsAnswer) {
    services.deep_link_current = [] { return nlohmann::json::array({"nimbrel://auth?code=1"}); };
    make_bridge();
    struct Case {
        std::string op;
        bool ok;
        nlohmann::json value;
    };
    std::vector<Case> cases = {
        {"plugin:app|version", true, NIMBREL_PROJECT_VERSION},
        {"plugin:app|name", true, "Nimbrel"},
        {"plugin:app|identifier", true, "com.tarnwick.nimbrel"},
        {"plugin:deep-link|get_current", true, nlohmann::json::array({"nimbrel://auth?code=1"})},
        // Autostart arrives with its own service; until then the call says so.
        {"plugin:autostart|is_enabled", false, "Command plugin:autostart|is_enabled not available"},
        {"plugin:window|inner_size", false, "Command plugin:window|inner_size not available"},
        {"plugin:event|emit", false, "Command plugin:event|emit refused: pages cannot emit events"},
        {"plugin:event|emit_to", false, "Command plugin:event|emit_to refused: pages cannot emit events"},
    };
    for (const auto& c : cases) {
        auto a = call(c.op, {{"event", "deep-link://new-url"}, {"payload", {"x"}}}, "settings", 2);
        EXPECT_EQ(a->count, 1) << c.op;
        EXPECT_EQ(a->ok, c.ok) << c.op;
        EXPECT_EQ(a->value, c.value) << c.op;
    }
}

TEST_F(PageBridgeTest, AutostartGoesToItsServiceOnceItExists) {
    std::vector<std::string> ops;
    services.autostart = [&](std::string_view op) {
        ops.emplace_back(op);
        return nlohmann::json(op == "is_enabled");
    };
    make_bridge();
    EXPECT_EQ(call("plugin:autostart|is_enabled", {}, "settings", 1)->value, true);
    EXPECT_EQ(call("plugin:autostart|enable", {}, "settings", 1)->value, false);
    EXPECT_THAT(ops, ElementsAre("is_enabled", "enable"));
}

TEST_F(PageBridgeTest, AnEmitFromAPageReachesNoListener) {
    make_bridge();
    int heard = 0;
    app->events().listen("deep-link://new-url", [&](const nlohmann::json&) { ++heard; });
    listen(1, "main", "deep-link://new-url", 1);
    auto a = call("plugin:event|emit", {{"event", "deep-link://new-url"}, {"payload", {"nimbrel://x"}}}, "main", 1);
    EXPECT_FALSE(a->ok);
    auto b = call("plugin:event|emit_to",
                  {{"target", "main"}, {"event", "deep-link://new-url"}, {"payload", {"nimbrel://x"}}}, "main", 1);
    EXPECT_FALSE(b->ok);
    EXPECT_EQ(heard, 0);
    EXPECT_THAT(delivered, IsEmpty());
}

TEST_F(PageBridgeTest, EventsReachTheViewsThatListenToAllOrOneLabel) {
    make_bridge();
    listen(1, "main", "clipboard-changed", 11);
    listen(2, "translate-hud", "clipboard-changed", 21);
    listen(2, "translate-hud", "translate:chunk", 22);
    listen(3, "settings", "language-changed", 31);

    app->events().emit("clipboard-changed", {{"id", 5}});
    EXPECT_THAT(delivered_views(), ElementsAre(1, 2));
    ASSERT_FALSE(delivered.empty());
    EXPECT_THAT(delivered[0].script, HasSubstr("\"clipboard-changed\""));
    EXPECT_THAT(delivered[0].script, HasSubstr("{\"id\":5}"));

    delivered.clear();
    app->events().emit_to("translate-hud", "clipboard-changed", 1);
    app->events().emit_to("main", "translate:chunk", "a");  // main does not listen to it
    app->events().emit("nobody-listens", nullptr);
    EXPECT_THAT(delivered_views(), ElementsAre(2));
}

// Payloads and answers reach the page with their object keys in the order they were built; a
// payload built as the sorted nlohmann::json is still taken, sorted as before.
TEST_F(PageBridgeTest, PayloadsAndAnswersKeepTheirKeyOrder) {
    make_bridge();
    listen(1, "main", "ordered", 11);
    std::vector<std::string> heard;
    app->events().listen("ordered", [&](const EventPayload& p) { heard.push_back(p.dump()); });

    nlohmann::ordered_json record;
    record["zeta"] = 1;
    record["alpha"] = {{"y", true}, {"b", nullptr}};
    app->events().emit("ordered", record);
    app->events().emit("ordered", nlohmann::json{{"zeta", 1}, {"alpha", 2}});
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_THAT(delivered[0].script, HasSubstr(R"("ordered", {"zeta":1,"alpha":{"y":true,"b":null}});)"));
    EXPECT_THAT(delivered[1].script, HasSubstr(R"("ordered", {"alpha":2,"zeta":1});)"));
    EXPECT_THAT(heard, ElementsAre(R"({"zeta":1,"alpha":{"y":true,"b":null}})", R"({"alpha":2,"zeta":1})"));

    // An answer sent later (as deferred commands do) keeps its order too.
    std::vector<std::string> texts;
    auto reply = Reply::with_text_sender([&](bool ok, std::string text) { texts.push_back((ok ? "ok " : "no ") + text); });
    reply.resolve(record);
    reply.resolve(nlohmann::json{{"zeta", 1}, {"alpha", 2}});
    Reply::with_text_sender([&](bool ok, std::string text) { texts.push_back((ok ? "ok " : "no ") + text); })
        .reject(nlohmann::json{{"zeta", 1}, {"alpha", 2}});
    EXPECT_THAT(texts, ElementsAre(R"(ok {"zeta":1,"alpha":{"y":true,"b":null}})", R"(no {"alpha":2,"zeta":1})"));
}

TEST_F(PageBridgeTest, UnlistenAndANewDocumentDropListeners) {
    make_bridge();
    listen(1, "main", "window-will-show", 1);
    listen(1, "main", "window-will-show", 2);
    listen(2, "preview", "window-will-show", 3);
    EXPECT_EQ(bridge->listener_count(1), 2u);

    auto a = call("plugin:event|unlisten", {{"event", "window-will-show"}, {"eventId", 1}}, "main", 1);
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(bridge->listener_count(1), 1u);
    // Another view's handler with the same id is not touched.
    call("plugin:event|unlisten", {{"event", "window-will-show"}, {"eventId", 3}}, "main", 1);
    EXPECT_EQ(bridge->listener_count(2), 1u);

    bridge->page_reset(1);
    bridge->view_gone(2);
    app->events().emit("window-will-show", nullptr);
    EXPECT_THAT(delivered, IsEmpty());
}

TEST_F(PageBridgeTest, ListenRejectsBadArguments) {
    make_bridge();
    auto no_handler = call("plugin:event|listen", {{"event", "x"}}, "main", 1);
    EXPECT_EQ(no_handler->value,
              "invalid args `handler` for command `plugin:event|listen`: command plugin:event|listen missing required "
              "key handler");
    auto bad_name = call("plugin:event|listen", {{"event", "a b"}, {"handler", 1}}, "main", 1);
    EXPECT_FALSE(bad_name->ok);
    EXPECT_THAT(bad_name->value.get<std::string>(), HasSubstr("invalid event name `a b`"));
    auto bad_type = call("plugin:event|listen", {{"event", 5}, {"handler", 1}}, "main", 1);
    EXPECT_FALSE(bad_type->ok);
    EXPECT_THAT(bad_type->value.get<std::string>(), HasSubstr("invalid args `event`"));
    EXPECT_EQ(bridge->listener_count(1), 0u);
}

TEST(PageBridgeScript, EventNamesAndPayloadsAreEmbeddedAsPlainAsciiJson) {
    EXPECT_TRUE(valid_event_name("deep-link://new-url"));
    EXPECT_TRUE(valid_event_name("translate:chunk"));
    EXPECT_FALSE(valid_event_name(""));
    EXPECT_FALSE(valid_event_name("a\"b"));
    EXPECT_FALSE(valid_event_name("a.b"));

    // A line separator, a script end tag and invalid UTF-8 must not break out of the script.
    nlohmann::json payload = {{"text", "a\xE2\x80\xA8</script>\xFF\""}};
    std::string script = event_delivery_script("x", payload);
    for (unsigned char c : script) EXPECT_LT(c, 0x80u);
    EXPECT_THAT(script, HasSubstr("\\u2028"));
    EXPECT_THAT(script, HasSubstr("\\ufffd"));
    EXPECT_THAT(script, HasSubstr("\\\""));
}

TEST(PageBridgeScript, BootstrapCarriesTheLabelTheFlagAndTheReservedPath) {
    std::string script = page_bootstrap_script("we\"ird", true);
    EXPECT_THAT(script, HasSubstr("\"label\":\"we\\\"ird\""));
    EXPECT_THAT(script, HasSubstr("\"opaque\":true"));
    EXPECT_THAT(script, HasSubstr("app://localhost" + std::string(kIpcPathPrefix)));
    EXPECT_THAT(page_bootstrap_script("main", false), HasSubstr("\"opaque\":false"));
}

}  // namespace
}  // namespace nimbrel::framework
