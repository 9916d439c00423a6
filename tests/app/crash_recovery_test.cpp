#include "app/crash/crash_recovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run_events.hpp"
#include "diagnostics/usage_event.hpp"
#include "framework/app.hpp"
#include "log_capture.hpp"
#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"
#include "support/result_text.hpp"

namespace nimbrel::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A profile laid out as WebKitGTK lays it out, plus the clip database beside it.
const std::vector<std::string> kCacheFiles = {"webkit/cache/WebKitCache/Version 17/salt",
                                              "webkit/cache/CacheStorage/salt", "webkit/cache/hsts-storage.sqlite",
                                              "webkit/data/serviceworkers/ServiceWorkerRegistrations-8.sqlite3"};
const std::vector<std::string> kStorageFiles = {"webkit/data/localstorage/app_nimbrel_0.localstorage",
                                                "webkit/data/databases/indexeddb/v1/app_nimbrel_0/IndexedDB.sqlite3",
                                                "webkit/data/storage/salt"};
const std::vector<std::string> kDataFiles = {"webkit/data/cookies.sqlite", "webkit/data/mediakeys/v1/salt"};

struct RecoveryFixture : ::testing::Test {
    testing::TempDir dir;
    fs::path roaming = dir / "data";
    platform::fake::FakeMessageBoxes boxes;
    platform::fake::FakeClock clock;
    int relaunches = 0;
    std::uint64_t orphans = 0;
    std::vector<fs::path> orphan_scans;
    CrashRecoveryServices services;

    void SetUp() override {
        for (const auto& group : {kCacheFiles, kStorageFiles, kDataFiles}) {
            for (const auto& f : group) testing::write_file(roaming / f, "x");
        }
        testing::write_file(roaming / "nimbrel.db", "clips");
        services.message_boxes = &boxes;
        services.clock = &clock;
        services.kill_orphans = [this](const fs::path& p) {
            orphan_scans.push_back(p);
            return orphans;
        };
        services.relaunch_in_repair_mode = [this] { ++relaunches; };
        testing::LogCapture::instance().clear();
    }
    bool all_exist(const std::vector<std::string>& files) const {
        for (const auto& f : files) {
            if (!fs::exists(roaming / f)) return false;
        }
        return true;
    }
    bool none_exist(const std::vector<std::string>& files) const {
        for (const auto& f : files) {
            if (fs::exists(roaming / f)) return false;
        }
        return true;
    }
    void run() { run_crash_recovery(roaming, roaming, services); }
    std::string streak_file() const { return testing::read_file(roaming / kCrashStreakFile); }
};

TEST_F(RecoveryFixture, FirstStartOnlyWritesTheMarker) {
    run();
    EXPECT_EQ(testing::read_file(roaming / kLaunchMarker), "1");
    EXPECT_FALSE(fs::exists(roaming / kCrashStreakFile));
    EXPECT_TRUE(all_exist(kCacheFiles) && all_exist(kStorageFiles) && all_exist(kDataFiles));
    EXPECT_TRUE(orphan_scans.empty());
    EXPECT_TRUE(testing::LogCapture::instance().records().empty());
}

TEST_F(RecoveryFixture, StagesGrowWithTheStreak) {
    struct Row {
        std::optional<std::string> stored;
        std::string written;
        bool cache_gone, storage_gone, data_gone, dialog;
    };
    const std::vector<Row> rows = {
        {std::nullopt, "1", true, false, false, false}, {"0", "1", true, false, false, false},
        {" 1\n", "2", true, true, false, false},        {"+2", "3", true, true, true, false},
        {"3", "4", true, true, true, false},             {"4", "5", true, true, true, true},
        {"abc", "1", true, false, false, false},         {"4294967296", "1", true, false, false, false},
        {"4294967295", "4294967295", true, true, true, true},
    };
    for (const auto& row : rows) {
        SetUp();
        testing::write_file(roaming / kLaunchMarker, "1");
        fs::remove(roaming / kCrashStreakFile);
        if (row.stored) testing::write_file(roaming / kCrashStreakFile, *row.stored);
        std::size_t boxes_before = boxes.shown().size();
        run();
        SCOPED_TRACE(row.stored.value_or("<none>"));
        EXPECT_EQ(streak_file(), row.written);
        EXPECT_EQ(testing::read_file(roaming / kLaunchMarker), "1");
        EXPECT_EQ(none_exist(kCacheFiles), row.cache_gone);
        EXPECT_EQ(row.storage_gone ? none_exist(kStorageFiles) : all_exist(kStorageFiles), true);
        EXPECT_EQ(row.data_gone ? none_exist(kDataFiles) && !fs::exists(roaming / "webkit/data")
                                : all_exist(kDataFiles),
                  true);
        EXPECT_EQ(boxes.shown().size() - boxes_before, row.dialog ? 1u : 0u);
        EXPECT_EQ(testing::read_file(roaming / "nimbrel.db"), "clips") << "the database is never touched";
        EXPECT_THAT(orphan_scans, ElementsAre(roaming / "webkit"));
        orphan_scans.clear();
    }
}

TEST_F(RecoveryFixture, LogLinesOfTheThirdStage) {
    testing::write_file(roaming / kLaunchMarker, "1");
    testing::write_file(roaming / kCrashStreakFile, "2");
    orphans = 2;
    run();
    std::vector<std::string> lines;
    for (const auto& r : testing::LogCapture::instance().records()) {
        if (r.target == "nimbrel_lib::crash_recovery" && r.message.find("cleared") == std::string::npos) {
            lines.push_back(r.message);
        }
    }
    auto profile = (roaming / "webkit").string();
    EXPECT_THAT(lines, ElementsAre("[CrashRecovery] previous session did not exit cleanly (streak=3) — recovering",
                                   "[CrashRecovery] killed 2 orphan WebKit process(es)",
                                   "[CrashRecovery] streak=3 ≥ 2 — also clearing non-essential storage subdirs",
                                   "[CrashRecovery] streak=3 ≥ 3 — nuking " + profile + "/data (login state will be lost)",
                                   "[CrashRecovery] nuked " + profile + "/data"));
    EXPECT_TRUE(testing::LogCapture::instance().contains("[CrashRecovery] cleared " + profile + "/cache (cache)"));
    EXPECT_TRUE(testing::LogCapture::instance().contains("[CrashRecovery] cleared " + profile +
                                                         "/data/localstorage (storage)"));
    EXPECT_THAT(clock.sleeps(), ElementsAre(std::chrono::milliseconds(100)));
}

TEST_F(RecoveryFixture, MissingProfileStillLogsTheNukeLineButNoDeletion) {
    fs::remove_all(roaming / "webkit");
    testing::write_file(roaming / kLaunchMarker, "1");
    testing::write_file(roaming / kCrashStreakFile, "3");
    run();
    auto& log = testing::LogCapture::instance();
    EXPECT_TRUE(log.contains("— nuking "));
    EXPECT_FALSE(log.contains("cleared"));
    EXPECT_FALSE(log.contains("nuked"));
    EXPECT_TRUE(clock.sleeps().empty()) << "no orphans, no pause";
}

TEST_F(RecoveryFixture, DialogAnswers) {
    // No: the start goes on, the streak is stored.
    testing::write_file(roaming / kLaunchMarker, "1");
    testing::write_file(roaming / kCrashStreakFile, "5");
    boxes.answer_next(platform::MessageAnswer::No);
    run();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Nimbrel - Startup Issue");
    EXPECT_THAT(boxes.shown()[0].text, HasSubstr("Nimbrel has failed to start 6 times in a row."));
    EXPECT_EQ(boxes.shown()[0].icon, platform::MessageIcon::Error);
    EXPECT_EQ(boxes.shown()[0].buttons, platform::MessageButtons::YesNo);
    EXPECT_EQ(streak_file(), "6");
    EXPECT_EQ(relaunches, 0);

    // Yes: the repair tool starts before the streak or the marker is written.
    fs::remove(roaming / kLaunchMarker);
    testing::write_file(roaming / kLaunchMarker, "marker");
    boxes.answer_next(platform::MessageAnswer::Yes);
    run();
    EXPECT_EQ(relaunches, 1);
    EXPECT_EQ(streak_file(), "6");
    EXPECT_EQ(testing::read_file(roaming / kLaunchMarker), "marker");
}

TEST_F(RecoveryFixture, LinksAreRemovedNeverFollowed) {
    auto outside = dir / "outside";
    testing::write_file(outside / "keep.txt", "keep");
    fs::remove_all(roaming / "webkit/data/localstorage");
    fs::create_directory_symlink(outside, roaming / "webkit/data/localstorage");
    testing::write_file(roaming / kLaunchMarker, "1");
    testing::write_file(roaming / kCrashStreakFile, "1");
    run();
    EXPECT_FALSE(fs::exists(fs::symlink_status(roaming / "webkit/data/localstorage")));
    EXPECT_EQ(testing::read_file(outside / "keep.txt"), "keep");

    // A linked "data" folder: entries below it are not reached through the link; the whole-data
    // stage removes the link itself.
    testing::write_file(outside / "serviceworkers/sw", "keep");
    fs::remove_all(roaming / "webkit/data");
    fs::create_directory_symlink(outside, roaming / "webkit/data");
    testing::write_file(roaming / kLaunchMarker, "1");
    testing::write_file(roaming / kCrashStreakFile, "2");
    run();
    EXPECT_EQ(testing::read_file(outside / "serviceworkers/sw"), "keep");
    EXPECT_EQ(testing::read_file(outside / "keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(roaming / "webkit/data")));
}

TEST(CrashStreak, ParsesLikeAnUnsigned32BitNumber) {
    struct Row {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    const Row rows[] = {{"0", 0u},         {" 2\n", 2u},         {"+3", 3u},           {"\xC2\xA0" "7\xE3\x80\x80", 7u},
                        {"-1", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},  {"1 2", std::nullopt},
                        {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"++1", std::nullopt}, {"0x1", std::nullopt}};
    for (const auto& row : rows) EXPECT_EQ(parse_crash_streak(row.text), row.value) << row.text;
}

TEST(CleanExit, RemovesTheMarkerAndResetsTheStreak) {
    testing::TempDir dir;
    testing::write_file(dir / kLaunchMarker, "1");
    testing::write_file(dir / ".launch-pending.tmp", "1");
    testing::write_file(dir / kCrashStreakFile, "4");
    mark_clean_exit(dir.path());
    EXPECT_FALSE(fs::exists(dir / kLaunchMarker));
    EXPECT_FALSE(fs::exists(dir / ".launch-pending.tmp"));
    EXPECT_EQ(testing::read_file(dir / kCrashStreakFile), "0");

    // A marker that cannot be removed is reported; the streak still goes to "0".
    testing::LogCapture::instance().clear();
    testing::write_file(dir / kLaunchMarker / "inside", "x");
    testing::write_file(dir / kCrashStreakFile, "4");
    mark_clean_exit(dir.path());
    EXPECT_TRUE(testing::LogCapture::instance().contains("[CrashRecovery] failed to remove " +
                                                         (dir / kLaunchMarker).string() + " on clean exit: "));
    EXPECT_EQ(testing::read_file(dir / kCrashStreakFile), "0");
}

class RecordingTracker : public diagnostics::UsageTracker {
public:
    bool enqueue(diagnostics::UsageEvent event) override {
        events.push_back(event.name);
        return !closed;
    }
    void close() override { closed = true; }
    std::vector<std::string> events;
    bool closed = false;
};

TEST(RunEvents, ExitMarksTheCleanExitAndFlushesTheTracker) {
    testing::TempDir home;
    platform::fake::FakePlatform fake;
    fake.env->set("HOME", home.path().string());
    auto app = std::make_shared<framework::App>(fake.platform());
    auto roaming = home / ".local/share/com.tarnwick.nimbrel";
    testing::write_file(roaming / kLaunchMarker, "1");
    testing::write_file(roaming / kCrashStreakFile, "3");
    auto tracker = std::make_shared<diagnostics::Tracker>();
    auto recording = std::make_shared<RecordingTracker>();
    *tracker->slot.lock() = recording;
    app->state().manage<diagnostics::Tracker>(tracker);

    framework::RunEvent exit{framework::RunEventKind::Exit, 0};
    on_run_event(*app, exit);
    EXPECT_FALSE(fs::exists(roaming / kLaunchMarker));
    EXPECT_EQ(testing::read_file(roaming / kCrashStreakFile), "0");
    EXPECT_TRUE(recording->closed);
    EXPECT_THAT(fake.clock->sleeps(), ElementsAre(std::chrono::milliseconds(100)));
    diagnostics::track(*tracker, "late_event");
    EXPECT_TRUE(recording->events.empty()) << "events after the exit are dropped";

    // Without a home the marker stays; the flush (of an empty slot) still runs.
    platform::fake::FakePlatform bare;
    auto app2 = std::make_shared<framework::App>(bare.platform());
    app2->state().manage<diagnostics::Tracker>(std::make_shared<diagnostics::Tracker>());
    framework::RunEvent exit2{framework::RunEventKind::Exit, 0};
    on_run_event(*app2, exit2);
    EXPECT_TRUE(bare.clock->sleeps().empty());
}

}  // namespace
}  // namespace nimbrel::app
