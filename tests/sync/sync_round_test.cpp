#include <gtest/gtest.h>

#include <thread>

#include "clipboard/clipboard_reader.hpp"
#include "support/eventually.hpp"
#include "support/peak_memory.hpp"

#include "sync_fixture.hpp"

namespace nimbrel::sync::test {
namespace {

using nlohmann::json;

struct SyncRound : SyncFixture {
    // Two set-up devices of one account with one password.
    std::pair<std::unique_ptr<Device>, std::unique_ptr<Device>> pair() {
        auto a = device("sess-a"), b = device("sess-b");
        EXPECT_TRUE(a->call("setup_sync_encryption", {{"password", "pw"}}).ok);
        EXPECT_TRUE(b->call("setup_sync_encryption", {{"password", "pw"}}).ok);
        return {std::move(a), std::move(b)};
    }
};

json program_reply(int status, const std::string& body, int delay_ms = 0) {
    return json::array({json{{"status", status}, {"body", body}, {"delay_ms", delay_ms}}});
}

TEST_F(SyncRound, PreconditionsFailInOrderBeforeAnyWork) {
    const struct {
        bool enabled, keys, signed_in, session_id;
        const char* error;
    } cases[] = {
        {false, false, false, false, "Sync is disabled"},
        {true, false, false, false, "Sync encryption not initialized (password not set)"},
        {true, true, false, false, "Not logged in"},
        {true, true, true, false, "No session_id"},
    };
    for (auto& c : cases) {
        auto d = device(c.session_id ? "sess-a" : "", kAccount);
        if (c.signed_in && !c.session_id) *d->auth->session.lock() = account::AuthSession{"", kAccount, "", "", ""};
        d->enable(c.enabled);
        if (c.keys) install_keys(*d->manager, derive_sync_keys("pw", kAccount));
        EXPECT_EQ(nimbrel::test::error_of(d->round()), c.error);
        EXPECT_FALSE(d->state("device_id")) << c.error;
    }
    // Keys derived for another account never push for this one.
    auto d = device();
    d->enable();
    install_keys(*d->manager, derive_sync_keys("pw", "someone-else"));
    EXPECT_NE(nimbrel::test::error_of(d->round()).value_or("").find("another account"), std::string::npos);
    EXPECT_EQ(sync_requests(), 0u);
}

TEST_F(SyncRound, TextAndHtmlTravelEncryptedAndArriveOnTheOtherDevice) {
    auto [a, b] = pair();
    a->add_text("plain secret words");
    a->add_text("formatted secret words", clipboard::ContentType::Html);
    a->add_text("picture", clipboard::ContentType::Image);
    auto first = a->round();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->pushed, 2u);
    EXPECT_EQ(first->pulled, 0u);
    // The first round registered the device and sent no cursor.
    auto regs = service.requests("/api/nimbrel/devices/register");
    ASSERT_EQ(regs.size(), 1u);
    auto reg = json::parse(regs[0]["body"].get<std::string>());
    EXPECT_EQ(reg["device_id"], a->state("device_id"));
    EXPECT_EQ(reg["platform"], "linux");
    EXPECT_EQ(a->state("device_id")->size(), 36u);
    auto syncs = service.requests("/api/nimbrel/sync");
    EXPECT_TRUE(json::parse(syncs[0]["body"].get<std::string>())["last_sync_cursor"].is_null());
    EXPECT_EQ(json::parse(syncs[0]["body"].get<std::string>())["max_clips"], 500);
    // The service never holds a text in clear.
    const auto stored = testing::sync_store(service).dump();
    EXPECT_EQ(stored.find("secret words"), std::string::npos);
    EXPECT_EQ(stored.find(clipboard::text_content_hash("plain secret words")), std::string::npos);

    // B already has the plain text from its own copy: matched, not a second row.
    b->add_text("plain secret words");
    b->fake.clock->advance(std::chrono::seconds(1));
    auto pulled = b->round();
    ASSERT_TRUE(pulled.has_value()) << pulled.error();
    EXPECT_EQ(pulled->pulled, 2u);
    EXPECT_EQ(b->live_texts(), (std::vector<std::string>{"plain secret words", "formatted secret words"}));
    EXPECT_EQ(b->count("content_type = 'html'"), 1);
    // A second round brings nothing new and pushes nothing twice.
    auto again = b->round();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->pulled, 0u);
    EXPECT_EQ(again->pushed, 0u);
}

TEST_F(SyncRound, DeletionsTravelAndPinsWin) {
    auto [a, b] = pair();
    auto gone = a->add_text("to be deleted");
    auto kept = a->add_text("pinned elsewhere");
    ASSERT_TRUE(a->round().has_value());
    ASSERT_TRUE(b->round().has_value());
    ASSERT_EQ(b->live_texts().size(), 2u);
    // B pins one; A deletes both.
    {
        auto conn = b->db->acquire();
        EXPECT_EQ(conn->exec("UPDATE clips SET is_pinned = 1 WHERE text_content = 'pinned elsewhere'"), 1);
    }
    a->fake.clock->advance(std::chrono::seconds(5));
    ASSERT_TRUE(clipboard::soft_delete_clip(*a->db, gone));
    {
        auto conn = a->db->acquire();
        conn->exec("UPDATE clips SET is_deleted = 1, updated_at = '2099-01-01T00:00:00+00:00' WHERE id = " +
                   std::to_string(kept));
    }
    auto pushed = a->round();
    ASSERT_TRUE(pushed.has_value());
    EXPECT_EQ(pushed->pushed, 2u);
    auto r = b->round();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->pulled + r->merged, 2u);
    EXPECT_EQ(b->live_texts(), (std::vector<std::string>{"pinned elsewhere"}));
    EXPECT_EQ(b->count("is_pinned = 1"), 1);
    // A hears of the pin that kept the clip alive.
    ASSERT_TRUE(a->round().has_value());
    EXPECT_EQ(a->live_texts(), (std::vector<std::string>{"pinned elsewhere"}));
}

TEST_F(SyncRound, ServiceFailuresMoveNoCursor) {
    auto [a, b] = pair();
    a->add_text("x");
    ASSERT_TRUE(a->round().has_value());
    const auto push_cursor = a->state("last_push_cursor");
    const auto sync_cursor = a->state("last_sync_cursor");
    const std::string long_body = R"({"status":7,"device_id":"dev-9","pad":")" + std::string(500, 'p') + "\"}";
    const struct {
        const char* name;
        const char* path;
        json replies;
        std::string error;
    } cases[] = {
        {"503", "/api/nimbrel/sync", program_reply(503, "busy"), "Sync HTTP 503 Service Unavailable"},
        {"status 3", "/api/nimbrel/sync", program_reply(200, R"({"status":3,"new_sync_cursor":"c","server_changes":[],"merged_clips":[]})"), "Sync status: 3"},
        {"unreadable", "/api/nimbrel/sync", program_reply(200, R"({"status":0})"), "Parse sync response: missing field `new_sync_cursor`"},
        {"refused registration", "/api/nimbrel/devices/register", program_reply(200, long_body),
         "Register device status: 7, detail: dev-9, body: " + long_body.substr(0, 200)},
    };
    for (auto& c : cases) {
        service.program("POST", c.path, c.replies);
        auto d = std::string(c.path) == "/api/nimbrel/sync" ? a.get() : b.get();
        if (d == b.get()) {
            auto conn = b->db->acquire();
            conn->exec("DELETE FROM sync_state WHERE key = 'device_registered'");
        }
        d->add_text(std::string("new ") + c.name);
        auto r = d->round();
        EXPECT_EQ(nimbrel::test::error_of(r), c.error) << c.name;
        EXPECT_FALSE(d->manager->in_flight.load());
        service.reset();
        service.add_session("sess-a", kAccount, "a@b.c", "A");
        service.add_session("sess-b", kAccount, "a@b.c", "A");
    }
    EXPECT_EQ(a->state("last_push_cursor"), push_cursor);
    EXPECT_EQ(a->state("last_sync_cursor"), sync_cursor);
    EXPECT_FALSE(b->state("device_registered"));
}

TEST_F(SyncRound, OneRoundAtATime) {
    auto [a, b] = pair();
    testing::set_sync_delay(service, 700);
    auto slow = std::async(std::launch::async, [&] { return a->round(); });
    ASSERT_TRUE(nimbrel::test::eventually([&] { return a->manager->in_flight.load(); })) << "the first round never started";
    auto second = a->call("trigger_sync");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.value, "Sync already in-flight");
    auto first = slow.get();
    EXPECT_TRUE(first.has_value()) << first.error();
    EXPECT_FALSE(a->manager->in_flight.load());
    testing::set_sync_delay(service, 0);
    auto third = a->call("trigger_sync");
    ASSERT_TRUE(third.ok) << third.value;
    EXPECT_EQ(third.value, json::parse(R"({"pushed":0,"pulled":0,"merged":0})"));
    EXPECT_EQ(write_sync_result({1, 2, 3}).dump(), R"({"pushed":1,"pulled":2,"merged":3})");
    // A failed round leaves the flag clear.
    a->enable(false);
    EXPECT_EQ(a->call("trigger_sync").value, "Sync is disabled");
    EXPECT_FALSE(a->manager->in_flight.load());
}

TEST_F(SyncRound, ABadItemHoldsTheCursorForThreeRoundsThenIsLeftBehind) {
    auto d = device();
    ASSERT_TRUE(d->call("setup_sync_encryption", {{"password", "pw"}}).ok);
    const std::string bad_item =
        R"({"uuid":"0badbad0-0000-4000-8000-000000000001","content_type":"text","text_content":"AAAA",)"
        R"("content_hash":"h","source_app":null,)"
        R"("image_ref":null,"created_at":"2026-01-01T00:00:00+00:00","updated_at":"2026-01-01T00:00:00+00:00",)"
        R"("last_used_at":"2026-01-01T00:00:00+00:00","use_count":1,"is_pinned":false,"is_deleted":false,)"
        R"("device_id":"other","encrypted":true})";
    service.program("POST", "/api/nimbrel/sync",
                    program_reply(200, R"({"status":0,"new_sync_cursor":"next","server_changes":[)" + bad_item +
                                           R"(],"merged_clips":[{"uuid":"nobody","is_pinned":true,"use_count":3,)"
                                           R"("last_used_at":"x","is_deleted":false,"updated_at":"y"}]})"));
    for (int round = 1; round <= 3; ++round) {
        auto r = d->round();
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->pulled, 0u);
        EXPECT_EQ(r->merged, 1u);  // a merge for an unknown uuid counts and changes nothing
        EXPECT_EQ(d->state("last_sync_cursor").has_value(), round == 3) << round;
        EXPECT_TRUE(d->state("last_push_cursor"));
    }
    EXPECT_EQ(d->state("last_sync_cursor"), "next");
    EXPECT_EQ(
        log_lines("[Sync] Failed to decrypt text for 0badbad0-0000-4000-8000-000000000001: ciphertext too short").size(),
        3u);
    EXPECT_EQ(d->count("1"), 0);
}

// An endless reply and one that drips a byte every half second: the round fails with a clear
// text in bounded time and memory, and the in-flight flag is free again.
TEST_F(SyncRound, HostileRepliesEndTheRoundInBoundedTimeAndMemory) {
    auto [a, b] = pair();
    ASSERT_TRUE(a->round().has_value());
    const auto sync_cursor = a->state("last_sync_cursor");
    // The endless reply keeps the real deadline, so only its size can end it, however slowly a
    // busy machine delivers it; the drip gets a short one, since tests cannot wait two minutes.
    const struct {
        const char* name;
        json reply;
        std::chrono::milliseconds deadline;
        std::string error_start;
    } cases[] = {
        {"endless", {{"status", 200}, {"body", R"({"status":0,"new_sync_cursor":")"},
                     {"repeat", {{"piece", std::string(65536, 'c')}, {"times", 4096}}}},
         net::kJsonDeadline, "Sync request failed: the reply is larger than 8 MiB"},
        {"drip", {{"status", 200}, {"repeat", {{"piece", " "}, {"times", 60}, {"delay_ms", 500}}}},
         std::chrono::seconds(2), "Sync request failed: Operation timed out after"},
    };
    for (const auto& c : cases) {
        service.program("POST", "/api/nimbrel/sync", json::array({c.reply}));
        a->manager->round_policy.total_timeout = c.deadline;
        base::Result<SyncResult> r;
        const auto start = std::chrono::steady_clock::now();
        const auto growth = testing::peak_memory_growth([&] { r = a->round(); });
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << c.name << ": " << r.error();
        EXPECT_FALSE(a->manager->in_flight.load()) << c.name;
        // 8 MiB come in well under a second on an idle machine; the drip lasts 30 s and its
        // deadline ends it after 2.
        EXPECT_LT(took, std::chrono::seconds(15)) << c.name;
        EXPECT_LT(growth, 48 * testing::kMiB) << c.name;
    }
    EXPECT_EQ(a->state("last_sync_cursor"), sync_cursor);
}

// Pulled items meet the capture rules: a text above the capture cap and a uuid that is no UUID
// are refused like an image item (not written, counted, the cursor moves on, logged without
// their content); an application name that does not decrypt is dropped.
TEST_F(SyncRound, PulledItemsMeetTheCaptureRules) {
    auto d = device();
    ASSERT_TRUE(d->call("setup_sync_encryption", {{"password", "pw"}}).ok);
    const SyncKeys keys = derive_sync_keys("pw", kAccount);
    SyncKeys other = derive_sync_keys("other", kAccount);
    auto sealed = [](const SyncKeys& k, const std::string& plain) {
        auto envelope = encrypt_text(k, plain);
        EXPECT_TRUE(envelope) << nimbrel::test::error_of(envelope).value_or("");
        return envelope.value_or("");
    };
    const std::string marker = "refused-content-marker";
    auto item = [&](const std::string& uuid, const std::string& text, const std::optional<std::string>& app) {
        return json{{"uuid", uuid},           {"content_type", "text"},
                    {"text_content", sealed(keys, text)},
                    {"content_hash", "h"},     {"source_app", app ? json(*app) : json(nullptr)},
                    {"image_ref", nullptr},    {"created_at", "2026-01-01T00:00:00+00:00"},
                    {"updated_at", "2026-01-01T00:00:00+00:00"},
                    {"last_used_at", "2026-01-01T00:00:00+00:00"},
                    {"use_count", 1},          {"is_pinned", false},
                    {"is_deleted", false},     {"device_id", "other-device"},
                    {"encrypted", true}};
    };
    std::string at_cap = marker;
    at_cap.resize(clipboard::kMaxTextBytes, 'k');
    std::string above = marker;
    above.resize(clipboard::kMaxTextBytes + 1, 'x');
    const json changes = json::array({
        item("11111111-2222-4333-8444-555555555555", at_cap, sealed(keys, "editor")),
        item("22222222-2222-4333-8444-555555555555", above, std::nullopt),
        item("../../x\n33333333-2222-4333-8444-555555555555", marker + " path", std::nullopt),
        item("33333333-2222-4333-8444-55555555555", marker + " short uuid", std::nullopt),
        item("4444444G-2222-4333-8444-555555555555", marker + " not hex", std::nullopt),
        item("ABCDEF01-2222-4333-8444-55555555555F", "upper-case uuid", std::nullopt),
        item("66666666-2222-4333-8444-555555555555", "app under other keys", sealed(other, "editor")),
    });
    service.program("POST", "/api/nimbrel/sync",
                    program_reply(200, json{{"status", 0}, {"new_sync_cursor", "next"}, {"server_changes", changes},
                                            {"merged_clips", json::array()}}
                                           .dump()));
    nimbrel::test::CapturedLog::instance().take();
    auto r = d->round();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->pulled, 7u);
    EXPECT_EQ(d->state("last_sync_cursor"), "next");
    auto rows = [&](const std::string& sql) {
        std::vector<std::string> out;
        auto conn = d->db->acquire();
        SQLite::Statement st(conn.db(), sql);
        while (st.executeStep()) out.push_back(st.getColumn(0).getString() + "|" + st.getColumn(1).getString());
        return out;
    };
    EXPECT_EQ(rows("SELECT uuid, coalesce(source_app, '<none>') FROM clips ORDER BY uuid"),
              (std::vector<std::string>{"11111111-2222-4333-8444-555555555555|editor",
                                        "66666666-2222-4333-8444-555555555555|<none>",
                                        "ABCDEF01-2222-4333-8444-55555555555F|<none>"}));
    const auto lines = nimbrel::test::CapturedLog::instance().take();
    std::vector<std::string> refused;
    for (const auto& l : lines) {
        EXPECT_EQ(l.find(marker), std::string::npos) << "content in the log: " << l.substr(0, 200);
        if (l.find("[Sync] Refused remote clip") != std::string::npos) refused.push_back(l);
    }
    EXPECT_EQ(refused, (std::vector<std::string>{
                           "nimbrel_lib [Sync] Refused remote clip 22222222-2222-4333-8444-555555555555: its text of "
                           "204801 bytes is above the 204800-byte limit",
                           "nimbrel_lib [Sync] Refused remote clip: its uuid is not a UUID",
                           "nimbrel_lib [Sync] Refused remote clip: its uuid is not a UUID",
                           "nimbrel_lib [Sync] Refused remote clip: its uuid is not a UUID"}));
}

}  // namespace
}  // namespace nimbrel::sync::test

namespace nimbrel::sync::test {
namespace {

using nlohmann::json;

// The panel's showing starts a background round; "clips-synced" only when something came in.
TEST_F(SyncFixture, ShowingsStartRoundsAndTellThePanel) {
    auto a = device("sess-a"), b = device("sess-b");
    ASSERT_TRUE(a->call("setup_sync_encryption", {{"password", "pw"}}).ok);
    ASSERT_TRUE(b->call("setup_sync_encryption", {{"password", "pw"}}).ok);
    b->fake.env->set("NIMBREL_API_BASE", service.base());
    start_sync(*b->app);
    std::mutex m;
    std::vector<json> synced;
    b->app->events().listen(kClipsSyncedEvent, [&](const json& payload) {
        std::lock_guard g(m);
        synced.push_back(payload);
    });
    auto rounds = [&] { return service.requests("/api/nimbrel/sync").size(); };
    // A showing's round runs on the workers: once they are idle, it has ended, event and all.
    auto show_and_wait = [&] {
        b->app->events().emit("window-will-show", nullptr);
        b->app->workers().wait_idle();
    };
    // Only a push: no event.
    b->add_text("from b");
    show_and_wait();
    EXPECT_EQ(rounds(), 1u);
    EXPECT_TRUE(synced.empty());
    // Something pulled: the event with the counts.
    a->add_text("from a");
    ASSERT_TRUE(a->round().has_value());
    b->fake.clock->advance(std::chrono::seconds(1));
    show_and_wait();
    EXPECT_EQ(rounds(), 3u);
    {
        std::lock_guard g(m);
        ASSERT_EQ(synced.size(), 1u);
        EXPECT_EQ(synced[0], json::parse(R"({"pushed":0,"pulled":1,"merged":0})"));
    }
    // Two showings in quick succession: one round, one warning.
    nimbrel::test::CapturedLog::instance().take();
    testing::set_sync_delay(service, 500);
    const auto before = rounds();
    b->app->events().emit("window-will-show", nullptr);
    ASSERT_TRUE(nimbrel::test::eventually([&] { return b->manager->in_flight.load(); })) << "the first round never started";
    show_and_wait();
    EXPECT_EQ(rounds(), before + 1);
    EXPECT_EQ(log_lines("[Sync] Sync already in-flight").size(), 1u);
    // With sync off a showing does nothing at all.
    b->enable(false);
    const auto off = rounds();
    show_and_wait();
    EXPECT_EQ(rounds(), off);
}

}  // namespace
}  // namespace nimbrel::sync::test
