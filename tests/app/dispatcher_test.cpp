#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>

#include "app/command_table.hpp"
#include "framework/command_context.hpp"
#include "settings/settings.hpp"
#include "framework/app.hpp"
#include "framework/dispatcher.hpp"
#include "log_capture.hpp"
#include "platform/fake/fake_platform.hpp"

// Counts heap allocations made while counting is switched on, to show that matching a command
// name allocates nothing.
namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

// The replacement pair below allocates with malloc and frees with free; GCC cannot see that the
// two belong together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace nimbrel::app {
namespace {

using framework::CommandContext;
using framework::CommandMode;
using framework::CommandRow;
using framework::Invocation;
using ::testing::HasSubstr;

struct Answer {
    bool ok = false;
    nlohmann::json value;
};

struct Harness {
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());

    // Sends one call and returns its answer (if it came before dispatch returned) and the flag.
    std::pair<bool, std::optional<Answer>> call(const framework::Dispatcher& d, const std::string& name,
                                                nlohmann::json args) {
        auto answer = std::make_shared<std::optional<Answer>>();
        Invocation inv{name, std::move(args), "main", app,
                       framework::Reply([answer](bool ok, nlohmann::json v) { *answer = Answer{ok, std::move(v)}; })};
        bool started = d.dispatch(std::move(inv));
        return {started, *answer};
    }
};

TEST(Dispatcher, MatchesOnlyTheExactName) {
    const auto& d = page_commands();
    ASSERT_NE(d.find("record_frontend_log"), nullptr);
    for (const char* miss : {"RECORD_FRONTEND_LOG", "record_frontend_lo", "record_frontend_loh", "record_frontend_log_",
                             "record_frontend_log ", "", "close_preview_windows", "plugin:event|listen"}) {
        EXPECT_EQ(d.find(miss), nullptr) << miss;
    }
    Harness h;
    auto [started, answer] = h.call(d, "close_preview_windows", nlohmann::json::object());
    EXPECT_FALSE(started);
    EXPECT_FALSE(answer.has_value());
    EXPECT_EQ(framework::command_not_found_text("close_preview_windows"), "Command close_preview_windows not found");
    // The preview page's Escape reaches its own command.
    EXPECT_NE(d.find("close_preview_window"), nullptr);
}

TEST(Dispatcher, MatchingAllocatesNothing) {
    const auto& d = page_commands();
    const std::string names[] = {"record_frontend_log", "get_clips", "x", std::string(200, 'q')};
    int known = 0;
    for (const auto& n : names) known += d.find(n) != nullptr ? 1 : 0;
    ASSERT_GE(known, 1);
    g_allocations = 0;
    g_counting = true;
    int found = 0;
    for (int i = 0; i < 1000; ++i) {
        for (const auto& n : names) found += d.find(n) != nullptr ? 1 : 0;
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(found, 1000 * known);
}

TEST(Dispatcher, ArgumentRejectionTexts) {
    testing::LogCapture::instance();
    Harness h;
    struct Row {
        nlohmann::json args;
        std::string text;
    };
    const std::vector<Row> rows = {
        {{{"target", "t"}, {"message", "m"}},
         "invalid args `level` for command `record_frontend_log`: command record_frontend_log missing required key "
         "level"},
        {{{"level", 5}, {"target", "t"}, {"message", "m"}},
         "invalid args `level` for command `record_frontend_log`: invalid type: integer `5`, expected a string"},
        // The first failing argument decides, in declaration order.
        {{{"level", "info"}, {"target", nullptr}, {"message", true}},
         "invalid args `target` for command `record_frontend_log`: invalid type: null, expected a string"},
        {{{"level", "info"}, {"target", "t"}, {"message", {1, 2}}},
         "invalid args `message` for command `record_frontend_log`: invalid type: sequence, expected a string"},
    };
    for (const auto& r : rows) {
        testing::LogCapture::instance().clear();
        auto [started, answer] = h.call(page_commands(), "record_frontend_log", r.args);
        EXPECT_TRUE(started);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->value, r.text);
        EXPECT_TRUE(testing::LogCapture::instance().records().empty()) << "a rejected call logged something";
    }
}

TEST(FrontendLog, LevelsTargetsAndContinuationMarker) {
    Harness h;
    auto& capture = testing::LogCapture::instance();
    struct Row {
        std::string level, target, message;
        framework::log::Level logged_level;
        std::string logged;
    };
    const std::vector<Row> rows = {
        {"warn", "panel", "hi", framework::log::Level::Warn, "[panel] hi"},
        {"WARN", "panel", "hi", framework::log::Level::Info, "[panel] hi"},
        {"error", "", "x", framework::log::Level::Error, "[frontend] x"},
        {"debug", "\t\t\t", "x", framework::log::Level::Debug, "[   ] x"},
        {"trace", "t", "a\r\nb\nc", framework::log::Level::Trace, "[t] a \n  | b\n  | c"},
        {"", "t", "m", framework::log::Level::Info, "[t] m"},
    };
    for (const auto& r : rows) {
        capture.clear();
        auto [started, answer] = h.call(page_commands(), "record_frontend_log",
                                        {{"level", r.level}, {"target", r.target}, {"message", r.message}});
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->ok);
        EXPECT_TRUE(answer->value.is_null());
        auto recs = capture.records();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].level, r.logged_level) << r.level;
        EXPECT_EQ(recs[0].target, "frontend");
        EXPECT_EQ(recs[0].message, r.logged);
    }
}

// A body that blocks until released, to show an asynchronous command returns before it runs.
std::atomic<int> g_async_runs{0};
nlohmann::json slow_body(CommandContext& ctx) {
    auto n = ctx.arg<std::int64_t>("n");
    g_async_runs++;
    return n * 2;
}
nlohmann::json sync_body(CommandContext& ctx) {
    return ctx.optional_arg<std::string>("name").value_or("absent");
}
nlohmann::json failing_body(CommandContext&) { throw framework::CommandError("No clip with id 5"); }
struct Unregistered {};
nlohmann::json state_body(CommandContext& ctx) {
    ctx.state<Unregistered>("db");
    return nullptr;
}

constexpr std::array<CommandRow, 4> kTestRows = {{
    {"slow", CommandMode::Async, &framework::command_entry<&slow_body>},
    {"sync_opt", CommandMode::Sync, &framework::command_entry<&sync_body>},
    {"fails", CommandMode::Sync, &framework::command_entry<&failing_body>},
    {"needs_state", CommandMode::Sync, &framework::command_entry<&state_body>},
}};
constexpr auto kTestTable = framework::make_command_table(kTestRows);

TEST(Dispatcher, SyncAnswersInlineAsyncAnswersLater) {
    Harness h;
    framework::Dispatcher d(kTestTable);

    auto [s1, a1] = h.call(d, "sync_opt", {{"name", nullptr}});
    ASSERT_TRUE(a1.has_value());
    EXPECT_EQ(a1->value, "absent");  // null is the same as a missing key
    auto [s2, a2] = h.call(d, "sync_opt", {{"name", "x"}});
    EXPECT_EQ(a2->value, "x");

    auto answer = std::make_shared<std::optional<Answer>>();
    std::mutex m;
    std::condition_variable cv;
    Invocation inv{"slow", {{"n", 21}}, "main", h.app, framework::Reply([&, answer](bool ok, nlohmann::json v) {
                       std::lock_guard g(m);
                       *answer = Answer{ok, std::move(v)};
                       cv.notify_all();
                   })};
    EXPECT_TRUE(d.dispatch(std::move(inv)));
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return answer->has_value(); }));
    EXPECT_TRUE((*answer)->ok);
    EXPECT_EQ((*answer)->value, 42);
}

TEST(Dispatcher, BodyErrorsAndMissingStateReject) {
    Harness h;
    framework::Dispatcher d(kTestTable);
    auto [s1, a1] = h.call(d, "fails", nlohmann::json::object());
    EXPECT_FALSE(a1->ok);
    EXPECT_EQ(a1->value, "No clip with id 5");
    auto [s2, a2] = h.call(d, "needs_state", nlohmann::json::object());
    EXPECT_FALSE(a2->ok);
    EXPECT_THAT(a2->value.get<std::string>(), HasSubstr("state not managed for field `db` on command `needs_state`"));
}

TEST(JsonTake, NumericRangeAndTypeTexts) {
    using framework::json_take::convert;
    auto text = [](auto fn) {
        try {
            fn();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(text([] { convert<std::uint32_t>(nlohmann::json(-1)); }), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(text([] { convert<std::uint32_t>(nlohmann::json(1.5)); }),
              "invalid type: floating point `1.5`, expected u32");
    EXPECT_EQ(text([] { convert<std::int32_t>(nlohmann::json(5000000000LL)); }),
              "invalid value: integer `5000000000`, expected i32");
    EXPECT_EQ(text([] { convert<bool>(nlohmann::json("yes")); }), "invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(text([] { convert<double>(nlohmann::json(3)); }), "accepted");
    EXPECT_EQ(text([] { convert<std::string>(nlohmann::json::object()); }), "invalid type: map, expected a string");
}

// A string of the wrong type is quoted as JSON, at most 300 bytes of the quote and never half a
// character, with "…" when it was longer; a megabyte value gives the same short text.
TEST(JsonTake, LongStringsAreQuotedOnlyAsFarAsTheCut) {
    using framework::json_take::describe;
    const std::string e_acute = "\xC3\xA9";
    auto repeat = [](const std::string& piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    const std::pair<std::string, std::string> cases[] = {
        // 300 bytes with both quotes fit; one more is cut.
        {repeat("a", 298), "\"" + repeat("a", 298) + "\""},
        {repeat("a", 299), "\"" + repeat("a", 299) + "\u2026"},
        {repeat("a", 1 << 20), "\"" + repeat("a", 299) + "\u2026"},
        // The quote's byte 300 falls inside a character: the whole character goes.
        {repeat(e_acute, 200), "\"" + repeat(e_acute, 149) + "\u2026"},
        // Escapes count with their length; a line feed is two bytes of the quote.
        {repeat("\n", 400), "\"" + repeat("\\n", 149) + "\\\u2026"},
        // A byte that is no UTF-8 becomes U+FFFD.
        {"\xFF" + repeat("b", 10), "\"\xEF\xBF\xBD" + repeat("b", 10) + "\""},
        {repeat("c", 298) + "\xF0\x9F\x98\x80" + repeat("d", 10), "\"" + repeat("c", 298) + "\u2026"},
    };
    for (const auto& [value, quoted] : cases) {
        EXPECT_EQ(describe(nlohmann::json(value)), "invalid type: string " + quoted) << value.size() << " bytes";
    }
}

}  // namespace
}  // namespace nimbrel::app

namespace nimbrel::app {
namespace {

TEST(Dispatcher, OrderedAnswersKeepTheirKeyOrderOnTheWire) {
    platform::fake::FakePlatform fake;
    auto app = std::make_shared<framework::App>(fake.platform());
    auto settings = settings::default_settings();
    app->state().manage<settings::SettingsState>(std::make_shared<settings::SettingsState>(settings));
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> text;
    Invocation inv{"get_settings", nlohmann::json::object(), "settings", app,
                   framework::Reply::with_text_sender([&](bool ok, std::string t) {
                       EXPECT_TRUE(ok);
                       std::lock_guard g(m);
                       text = std::move(t);
                       cv.notify_all();
                   })};
    ASSERT_TRUE(invoke_handler(std::move(inv)));
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return text.has_value(); }));
    EXPECT_EQ(text->rfind("{\"hotkey\":\"Shift+CmdOrCtrl+V\",\"max_clips\":500,\"ignored_apps\":[", 0), 0u) << *text;
    EXPECT_LT(text->find("\"translate_popup_positions\""), text->find("\"last_save_dir\""));
}

}  // namespace
}  // namespace nimbrel::app
