#include "clipboard/clipboard_monitor.hpp"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "diagnostics/usage_event.hpp"
#include "settings/settings.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/clipboard_state.hpp"
#include "clipboard/content_hash.hpp"
#include "clipboard/paste.hpp"
#include "clipboard/timestamp.hpp"
#include "platform/fake/fake_platform.hpp"
#include "store_test_support.hpp"
#include "support/byte_text.hpp"
#include "support/recording_tracker.hpp"

namespace nimbrel::clipboard {
namespace {

// The window another application copies with.
constexpr unsigned long kCopyingWindow = 0x2a00003;

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        *tracker->slot.lock() = recorder;
        app->events().listen("clipboard-changed", [this](const nlohmann::json& payload) {
            std::lock_guard g(mutex);
            changed.push_back(payload);
        });
        monitor = std::make_unique<ClipboardMonitor>(
            CaptureContext{app, settings, db.db, tracker, [this](framework::App&) { ++panel_shows; }});
    }
    void TearDown() override { app->workers().wait_idle(); }

    // The user copies text in another application; the monitor takes one turn and the store task ends.
    void copy(const std::string& text) {
        fake.clipboard->copy_text(kCopyingWindow, text);
        poll();
    }
    void poll() {
        monitor->poll_once();
        app->workers().wait_idle();
        db.clock->advance(std::chrono::seconds(1));  // distinct last_used_at for each capture
    }
    std::vector<ClipSummary> clips() { return list_clips(*db.db, -1, 0); }
    std::vector<nlohmann::json> events() {
        std::lock_guard g(mutex);
        return changed;
    }
    void in_front(std::uint32_t pid, const std::string& exe, std::optional<platform::WindowClass> cls = std::nullopt) {
        fake.desktop_windows->add_window(0x1000 + pid, pid, std::move(cls));
        if (!exe.empty()) fake.desktop_windows->add_process(pid, exe);
        fake.desktop_windows->set_foreground(0x1000 + pid);
    }
    void exec(const std::string& sql) {
        auto conn = db.db->acquire();
        conn->exec(sql);
    }

    test::LogCapture logs;
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    test::TestDb db;
    std::shared_ptr<settings::SettingsState> settings = std::make_shared<settings::SettingsState>(settings::default_settings());
    std::shared_ptr<diagnostics::Tracker> tracker = std::make_shared<diagnostics::Tracker>();
    std::shared_ptr<nimbrel::test::RecordingTracker> recorder = std::make_shared<nimbrel::test::RecordingTracker>();
    std::unique_ptr<ClipboardMonitor> monitor;
    std::mutex mutex;
    std::vector<nlohmann::json> changed;
    int panel_shows = 0;
};

TEST_F(MonitorTest, CopyIsStoredAnnouncedAndReported) {
    in_front(42, "/usr/bin/gedit");
    copy("hello");
    auto stored = clips();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].text_content, std::optional<std::string>("hello"));
    EXPECT_EQ(stored[0].source_app, std::optional<std::string>("gedit"));
    auto evs = events();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0]["id"], stored[0].id);
    EXPECT_EQ(evs[0]["source_app"], "gedit");
    auto usage = recorder->all();
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].name, "clip_captured");
    EXPECT_EQ(usage[0].properties, (nlohmann::json{{"content_type", "text"}, {"source_app", "gedit"}}));
    auto conn = db.db->acquire();
    SQLite::Statement reps(conn.db(), "SELECT uti FROM clip_representations WHERE clip_id = ?");
    reps.bind(1, stored[0].id);
    ASSERT_TRUE(reps.executeStep());
    EXPECT_EQ(reps.getColumn(0).getString(), "UTF8_STRING");
    EXPECT_EQ(panel_shows, 0);
}

TEST_F(MonitorTest, RepeatsAreOneClipAndAReturnOnlyMarksItUsed) {
    copy("A");
    copy("A");  // the reader's dedup: not even touched
    EXPECT_EQ(clips().at(0).use_count, 1);
    copy("B");
    copy("A");
    auto stored = clips();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].text_content, std::optional<std::string>("A"));  // most recently used first
    EXPECT_EQ(stored[0].use_count, 2);
    EXPECT_EQ(events().size(), 2u);
    EXPECT_EQ(recorder->all().size(), 2u);
}

TEST_F(MonitorTest, OwnWritesAreDroppedAndOnlyOwnWrites) {
    auto p = app->platform();
    ASSERT_TRUE(write_text_to_clipboard(p, clipboard_state(*app), "ours"));
    poll();
    EXPECT_TRUE(clips().empty());
    EXPECT_EQ(logs.matching("dropping self-triggered change (paste/restore by app)").size(), 1u);

    // A write that failed leaves nothing behind to swallow the user's next copy.
    fake.clipboard->fail_next_publish("refused");
    EXPECT_FALSE(write_text_to_clipboard(p, clipboard_state(*app), "ours again"));
    copy("the user's own");
    ASSERT_EQ(clips().size(), 1u);
    EXPECT_EQ(clips()[0].text_content, std::optional<std::string>("the user's own"));
}

// Each App keeps its own count: a write counted by another App (another test, say) must not make
// this monitor drop the user's copy.
TEST_F(MonitorTest, WritesCountedByAnotherAppAreNotDroppedHere) {
    auto other = std::make_shared<framework::App>(fake.platform());
    clipboard_state(*other).raise_self_write_count();
    copy("the user's own");
    ASSERT_EQ(clips().size(), 1u);
    EXPECT_TRUE(logs.matching("dropping self-triggered change").empty());
    EXPECT_EQ(clipboard_state(*other).self_write_count(), 1);
}

TEST_F(MonitorTest, CopiesWhileAnIgnoredApplicationIsInFrontAreDropped) {
    in_front(7, "/opt/1Password/1Password");
    copy("password one");
    // Only the class names the application (a sandbox's runtime owns the process).
    in_front(8, "/usr/bin/bwrap", platform::WindowClass{"keepassxc", "KeePassXC"});
    copy("password two");
    EXPECT_TRUE(clips().empty());
    EXPECT_EQ(logs.matching("dropping change from ignored app: 1Password").size(), 1u);
    EXPECT_EQ(logs.matching("dropping change from ignored app: keepassxc").size(), 1u);

    settings->lock()->ignored_apps = {"ed"};  // shorter than three characters: never matches
    in_front(9, "/usr/bin/gedit");
    copy("fine");
    EXPECT_EQ(clips().size(), 1u);
}

TEST_F(MonitorTest, IgnoredTestIsNotSkippedWhileTheSettingsAreBusy) {
    in_front(7, "/opt/1Password/1Password");
    std::atomic<bool> held{false};
    std::thread holder([&] {
        auto guard = settings->lock();
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    while (!held) std::this_thread::yield();
    copy("secret while busy");
    holder.join();
    EXPECT_TRUE(clips().empty());
}

TEST_F(MonitorTest, SourceApplicationIsTheExecutableElseTheClassElseNone) {
    copy("no window in front");
    in_front(11, "", platform::WindowClass{"remote-app", "RemoteApp"});
    copy("window of another host");
    auto stored = clips();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].source_app, std::nullopt);
    EXPECT_EQ(stored[0].source_app, std::optional<std::string>("RemoteApp"));
    EXPECT_EQ(recorder->all().at(0).properties["source_app"], "unknown");
}

TEST_F(MonitorTest, PruneKeepsTheMostRecentlyUsedAndNeverWraps) {
    settings->lock()->max_clips = 2;
    copy("one");
    exec("UPDATE clips SET is_pinned = 1");  // pinned clips are neither counted nor deleted
    copy("two");
    copy("three");
    copy("four");
    std::vector<std::string> texts;
    for (auto& c : clips()) texts.push_back(*c.text_content);
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "four", "three"}));

    // Above the largest signed 64-bit value: everything stays (a wrapped -1 would delete it all).
    settings->lock()->max_clips = std::numeric_limits<std::uint64_t>::max();
    copy("five");
    EXPECT_EQ(clips().size(), 4u);

    settings->lock()->max_clips = 0;
    copy("six");
    ASSERT_EQ(clips().size(), 1u);
    EXPECT_EQ(clips()[0].text_content, std::optional<std::string>("one"));
}

TEST_F(MonitorTest, OldTombstonesArePurgedAtMostHourly) {
    auto now = db.clock->now_micros() / 1'000'000;
    auto tombstone = [&](const std::string& uuid, std::int64_t age) {
        exec("INSERT INTO clips (content_type, text_content, content_hash, created_at, last_used_at, uuid, updated_at, "
             "is_deleted) VALUES ('text', 'gone', 'h" + uuid + "', 'x', 'x', '" + uuid + "', '" +
             base::format_timestamp(now - age, 0) + "', 1)");
    };
    auto tombstones = [&] {
        auto conn = db.db->acquire();
        SQLite::Statement st(conn.db(), "SELECT uuid FROM clips WHERE is_deleted = 1 ORDER BY uuid");
        std::vector<std::string> out;
        while (st.executeStep()) out.push_back(st.getColumn(0).getString());
        return out;
    };
    tombstone("old", 31 * 86400);
    tombstone("new", 29 * 86400);
    copy("first capture");
    EXPECT_EQ(tombstones(), std::vector<std::string>{"new"});
    tombstone("old2", 40 * 86400);
    copy("within the hour");
    EXPECT_EQ(tombstones(), (std::vector<std::string>{"new", "old2"}));
    db.clock->advance(std::chrono::seconds(3601));
    copy("an hour later");
    EXPECT_EQ(tombstones(), std::vector<std::string>{"new"});
}

TEST_F(MonitorTest, TwoQuickIdenticalCapturesMakeOneClip) {
    ClipContent content;
    content.payload = ClipContent::Text{"twice"};
    CaptureContext ctx{app, settings, db.db, tracker, {}};
    SerialTaskQueue queue;
    for (int i = 0; i < 2; ++i) {
        CaptureTask task{new_clip_record(content, std::nullopt), content_hash(content), "text", std::nullopt, "text(4B)"};
        queue.post(*app, [ctx, task]() mutable { store_captured_clip(ctx, std::move(task)); });
    }
    app->workers().wait_idle();
    auto stored = clips();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].use_count, 2);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(MonitorTest, ShowOnCopyShowsThePanelOnTheMainThread) {
    settings->lock()->show_on_copy = true;
    copy("show me");
    fake.main_loop->drain();
    EXPECT_EQ(panel_shows, 1);
    copy("show me");  // a dedup hit shows nothing
    fake.main_loop->drain();
    EXPECT_EQ(panel_shows, 1);
}

TEST_F(MonitorTest, StoreErrorsEndOnlyTheTask) {
    exec("DROP TABLE clip_representations");
    copy("cannot insert");
    EXPECT_TRUE(clips().empty());
    EXPECT_TRUE(events().empty());
    exec("DROP TABLE clips");
    copy("cannot look up");
    EXPECT_EQ(logs.matching("DB error: ").size(), 1u);
}

// A full disk: every copy that cannot be stored leaves an error line naming its kind, size and the
// database's reason, and no "captured" line; the content itself never reaches the log.
TEST_F(MonitorTest, CopiesLostToAFullDatabaseAreLoggedAsErrorsNotAsCaptured) {
    copy("stored before the disk filled up");
    ASSERT_EQ(logs.matching("] captured text(32B) hash=").size(), 1u);
    {
        // The database may not grow by a single page on any connection the store can be lent.
        std::vector<PooledConnection> all;
        for (int i = 0; i < 5; ++i) all.push_back(db.db->acquire());
        for (auto& conn : all) {
            SQLite::Statement pages(conn.db(), "PRAGMA page_count");
            ASSERT_TRUE(pages.executeStep());
            conn->exec("PRAGMA max_page_count = " + std::to_string(pages.getColumn(0).getInt64()));
        }
    }
    const std::string secret(100'000, 's');
    copy(secret);
    copy(secret + "2");
    EXPECT_EQ(clips().size(), 1u);
    EXPECT_EQ(logs.matching("] captured").size(), 1u);
    auto errors = logs.matching("[clipboard] could not store the captured ");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].level, framework::log::Level::Error);
    EXPECT_NE(errors[0].message.find("text(100000B)"), std::string::npos) << errors[0].message;
    EXPECT_NE(errors[1].message.find("text(100001B)"), std::string::npos) << errors[1].message;
    for (auto& line : logs.lines()) {
        EXPECT_EQ(line.message.find("ssssssss"), std::string::npos) << "content in the log: " << line.message.substr(0, 80);
    }
    EXPECT_NE(errors[0].message.find("full"), std::string::npos) << errors[0].message;
    EXPECT_EQ(events().size(), 1u);  // only the stored copy was announced
}

// The translation's Ctrl+C exchange: the application in front copies its selection because the
// program asked it to, and the user's clipboard is written back afterwards. That copy is never the
// user's, whether the monitor looks while the exchange runs or was already reading when it began;
// the user's own copy that such a read had caught still reaches the history.
TEST_F(MonitorTest, TheCopyATranslationAsksForIsNeverTheUsers) {
    constexpr unsigned long kFrontWindow = 0x3c00001;
    const platform::fake::FakeOwner front_copy{
        kFrontWindow, {platform::fake::FakeTarget{"UTF8_STRING", test_support::bytes("the selected words")}}};
    auto p = app->platform();
    auto& state = clipboard_state(*app);
    auto begin = [&] {
        state.begin_copy_exchange();
        state.raise_self_write_count();
    };
    auto put_back_and_end = [&](const std::string& users) {
        ASSERT_TRUE(write_text_to_clipboard(p, state, users));
        state.subtract_self_write_count(state.self_write_count());
        state.end_copy_exchange();
    };
    auto texts = [&] {
        std::vector<std::string> out;
        for (const auto& c : clips()) out.push_back(c.text_content.value_or(""));
        return out;
    };

    copy("older");
    // Looking while the exchange runs: nothing is read.
    begin();
    fake.clipboard->take_ownership(front_copy);
    EXPECT_EQ(monitor->poll_once(), ClipboardMonitor::Next::Paused);
    put_back_and_end("older");
    poll();
    EXPECT_EQ(texts(), std::vector<std::string>{"older"});

    // Reading the user's new copy when the exchange begins: the read is forgotten, and what the
    // exchange puts back is read afresh.
    fake.clipboard->copy_text(kCopyingWindow, "fresh");
    fake.clipboard->take_over_during_conversion("TARGETS", front_copy, begin);
    EXPECT_EQ(monitor->poll_once(), ClipboardMonitor::Next::Paused);
    app->workers().wait_idle();
    put_back_and_end("fresh");
    poll();
    EXPECT_EQ(texts(), (std::vector<std::string>{"fresh", "older"}));
    EXPECT_EQ(logs.matching("dropping a change read while the program copied a selection").size(), 1u);
}

TEST(WatchDeadline, PostponesTheMonitorByHalfASecond) {
    ClipboardState state;
    platform::fake::FakeClock clock;
    EXPECT_FALSE(state.is_monitor_paused(clock));
    state.suppress_clipboard_watch(clock);
    clock.advance(std::chrono::milliseconds(300));
    state.suppress_clipboard_watch(clock);  // now + 500 ms is later: it wins
    clock.advance(std::chrono::milliseconds(400));
    EXPECT_TRUE(state.is_monitor_paused(clock));
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(state.is_monitor_paused(clock));
}

}  // namespace
}  // namespace nimbrel::clipboard
