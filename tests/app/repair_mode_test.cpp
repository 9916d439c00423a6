#include "app/crash/repair_mode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/crash/crash_recovery.hpp"
#include "app/crash/engine_health.hpp"
#include "i18n/localize.hpp"
#include "clipboard/clip_database.hpp"
#include "clipboard/clip_store.hpp"
#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"

namespace nimbrel::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

void make_database(const fs::path& path, int rows) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string sql = "PRAGMA journal_mode=WAL; CREATE TABLE clips(id INTEGER PRIMARY KEY, text TEXT);";
    for (int i = 0; i < rows; ++i) sql += "INSERT INTO clips(text) VALUES('clip " + std::to_string(i) + "');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);  // the WAL content is checkpointed on close
}

int count_rows(const fs::path& path) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "SELECT count(*) FROM clips",
            [](void* out, int, char** values, char**) {
                *static_cast<int*>(out) = std::atoi(values[0]);
                return 0;
            },
            &n, nullptr);
    }
    sqlite3_close(db);
    return n;
}

class FakeInstance : public platform::SingleInstance {
public:
    bool running = false;
    int released = 0;
    platform::LaunchClaim claim_or_forward(const platform::SecondLaunch&) override {
        return platform::LaunchClaim::Claimed;
    }
    void listen(std::function<void(std::vector<platform::SecondLaunch>)>) override {}
    bool other_instance_running() override { return running; }
    void release() override { ++released; }
};

struct RepairFixture : ::testing::Test {
    testing::TempDir home;
    fs::path data = home / ".local/share/com.tarnwick.nimbrel";
    platform::fake::FakePlatform fake;
    FakeInstance instance;
    std::vector<std::pair<std::uint32_t, std::chrono::milliseconds>> waits;
    std::vector<fs::path> scans;
    std::uint64_t orphans_found = 1;
    RepairServices services;

    void SetUp() override {
        fake.env->set("HOME", home.path().string());
        fake.clock->set_millis(1797275702000);  // 2026-12-14 19:15:02 UTC
        testing::write_file(data / "webkit/data/cookies.sqlite", "c");
        testing::write_file(data / "webkit/cache/WebKitCache/salt", "s");
        for (const char* m : {".launch-pending", ".launch-pending.tmp", ".crash-streak", ".crash-streak.tmp"}) {
            testing::write_file(data / m, "1");
        }
        testing::write_file(data / "settings.json", "{}");
        make_database(data / "nimbrel.db", 3);
        services.message_boxes = fake.message_boxes.get();
        services.clock = fake.clock.get();
        services.env = fake.env.get();
        services.single_instance = &instance;
        services.kill_orphans = [this](const fs::path& p) {
            scans.push_back(p);
            return orphans_found;
        };
        services.wait_for_exit = [this](std::uint32_t pid, std::chrono::milliseconds limit) {
            waits.emplace_back(pid, limit);
            return true;
        };
    }
    std::vector<std::string> captions() const {
        std::vector<std::string> out;
        for (const auto& m : fake.message_boxes->shown()) out.push_back(m.caption);
        return out;
    }
};

TEST_F(RepairFixture, ConfirmedRepairBacksUpClearsTheProfileAndTheMarkers) {
    fake.message_boxes->answer_next(platform::MessageAnswer::Yes);
    EXPECT_EQ(run_repair_mode({"nimbrel", "--repair"}, services), 0);

    auto backup = data / "nimbrel.db.bak-20261214-191502";
    EXPECT_EQ(count_rows(backup), 3);
    EXPECT_EQ(count_rows(data / "nimbrel.db"), 3);
    EXPECT_FALSE(fs::exists(backup.string() + "-wal")) << "the backup stands alone";
    EXPECT_FALSE(fs::exists(data / "webkit"));
    for (const char* m : {".launch-pending", ".launch-pending.tmp", ".crash-streak", ".crash-streak.tmp"}) {
        EXPECT_FALSE(fs::exists(data / m)) << m;
    }
    EXPECT_TRUE(fs::exists(data / "settings.json"));
    EXPECT_THAT(scans, ElementsAre(data / "webkit"));
    EXPECT_THAT(fake.clock->sleeps(), ElementsAre(std::chrono::milliseconds(500)));

    auto shown = fake.message_boxes->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Nimbrel - Repair Tool");
    EXPECT_EQ(shown[0].buttons, platform::MessageButtons::YesNoDefaultNo);
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Warning);
    EXPECT_EQ(shown[1].text, "Repair complete.\n\nClipboard data backed up to:\n~/.local/share/com.tarnwick.nimbrel/"
                             "nimbrel.db.bak-20261214-191502\n\n" +
                                 i18n::localize("winNativeDialog.repair.completeFooter"));
    EXPECT_EQ(shown[1].buttons, platform::MessageButtons::Ok);

    // A second run in the same second keeps the first backup and adds another.
    fake.clock->set_millis(1797275702000);
    orphans_found = 0;
    fake.message_boxes->answer_next(platform::MessageAnswer::Yes);
    run_repair_mode({"nimbrel", "--repair"}, services);
    EXPECT_EQ(count_rows(backup), 3);
    EXPECT_EQ(count_rows(data / "nimbrel.db.bak-20261214-191502-2"), 3);
}

TEST_F(RepairFixture, AnythingButYesChangesNothing) {
    for (auto answer : {platform::MessageAnswer::No, platform::MessageAnswer::Closed}) {
        fake.message_boxes->answer_next(answer);
        EXPECT_EQ(run_repair_mode({"nimbrel", "--repair"}, services), 0);
    }
    EXPECT_TRUE(fs::exists(data / "webkit/data/cookies.sqlite"));
    EXPECT_TRUE(fs::exists(data / ".crash-streak"));
    EXPECT_TRUE(scans.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 7) << "no backup was made";
}

TEST_F(RepairFixture, ARunningInstanceIsToldAboutAndNothingIsTouched) {
    instance.running = true;
    fake.message_boxes->answer_next(platform::MessageAnswer::Yes);
    EXPECT_EQ(run_repair_mode({"nimbrel", "--repair"}, services), 0);
    auto shown = fake.message_boxes->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_THAT(shown[0].text, HasSubstr("Nimbrel is running."));
    EXPECT_EQ(shown[0].buttons, platform::MessageButtons::Ok);
    EXPECT_TRUE(fs::exists(data / "webkit/data/cookies.sqlite"));
    EXPECT_TRUE(fs::exists(data / ".launch-pending"));
    EXPECT_TRUE(scans.empty());
}

TEST_F(RepairFixture, StartedByAnInstanceItWaitsForThatProcessFirst) {
    fake.message_boxes->answer_next(platform::MessageAnswer::No);
    run_repair_mode({"nimbrel", "--repair", "--repair-wait-pid=4321"}, services);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].first, 4321u);
    EXPECT_EQ(waits[0].second, std::chrono::milliseconds(5000));
    waits.clear();
    for (const char* bad : {"--repair-wait-pid=", "--repair-wait-pid=12x", "--repair-wait-pid=0"}) {
        fake.message_boxes->answer_next(platform::MessageAnswer::No);
        run_repair_mode({"nimbrel", "--repair", bad}, services);
    }
    EXPECT_TRUE(waits.empty());
}

TEST_F(RepairFixture, NoDatabaseAndNoProfileGiveTheShortResult) {
    fs::remove_all(data / "webkit");
    fs::remove(data / "nimbrel.db");
    fake.message_boxes->answer_next(platform::MessageAnswer::Yes);
    run_repair_mode({"nimbrel", "--repair"}, services);
    EXPECT_EQ(fake.message_boxes->shown().back().text,
              "Repair complete.\n\n" + i18n::localize("winNativeDialog.repair.completeFooter"));
}

TEST_F(RepairFixture, ABackupThatFailsItsCheckIsNotKept) {
    testing::write_file(data / "nimbrel.db", std::string(8192, 'x'));  // not a database
    fake.message_boxes->answer_next(platform::MessageAnswer::Yes);
    run_repair_mode({"nimbrel", "--repair"}, services);
    EXPECT_FALSE(fs::exists(data / "nimbrel.db.bak-20261214-191502"));
    EXPECT_EQ(testing::read_file(data / "nimbrel.db"), std::string(8192, 'x'));
    EXPECT_THAT(fake.message_boxes->shown().back().text, ::testing::Not(HasSubstr("backed up")));
}

TEST_F(RepairFixture, AFailedCopyIsReportedAndKeepsNothing) {
    auto database = data / "nimbrel.db";
    auto backup = data / "nimbrel.db.bak-20261214-191502";
    sqlite3* holder = nullptr;
    struct Case {
        const char* name;
        std::function<std::function<void()>()> arrange;  // returns what undoes it
        const char* error;
    };
    const Case cases[] = {
        {"the copy cannot write its journal",
         [&] {
             // A directory with a file in it where the copy's journal goes: it can neither be
             // written nor removed by the clean-up.
             testing::write_file(backup.string() + "-journal/keep", "k");
             return std::function<void()>([&] { fs::remove_all(backup.string() + "-journal"); });
         },
         "backup: "},
        {"another connection holds the database exclusively",
         [&] {
             EXPECT_EQ(sqlite3_open(database.c_str(), &holder), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                                             "INSERT INTO clips(text) VALUES('held');",
                                    nullptr, nullptr, nullptr),
                       SQLITE_OK);
             return std::function<void()>([&] {
                 sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
                 sqlite3_close(holder);
             });
         },
         "backup: database is locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto undo = c.arrange();
        auto made = backup_database(database, 1797275702);
        undo();
        ASSERT_FALSE(made.has_value());
        EXPECT_THAT(made.error(), HasSubstr(c.error));
        EXPECT_FALSE(fs::exists(backup)) << "a failed copy is not kept";
        EXPECT_EQ(count_rows(database), 3) << "the database is untouched";
    }
}

TEST(RepairBackup, CopiesTheClipDatabaseWhileTheProgramHoldsItOpen) {
    testing::TempDir dir;
    auto clock = std::make_shared<platform::fake::FakeClock>();
    auto path = dir / "nimbrel.db";
    auto pool = clipboard::open_database(path, clock);
    clipboard::DbState db(pool, clock);
    auto id = clipboard::insert_clip(
        db, clipboard::NewClip{clipboard::ContentType::Text, "kept in the backup", std::nullopt, "hash", std::nullopt, {}})
                  .id;
    auto held = db.acquire();  // a live connection, as in a running program

    auto backup = backup_database(path, 1797275702);
    ASSERT_TRUE(backup.has_value()) << backup.error();
    EXPECT_EQ(backup->filename(), "nimbrel.db.bak-20261214-191502");
    auto copy_pool = clipboard::open_database(*backup, clock);
    clipboard::DbState copy(copy_pool, clock);
    auto clip = clipboard::get_clip_by_id(copy, id);
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->text_content.value_or(""), "kept in the backup");
}

TEST(RepairFolders, OwnHomeOnlyWhenTheVariablesAreMissing) {
    platform::fake::FakeEnvironment env;
    auto own = [] { return std::optional<fs::path>("/home/me"); };
    EXPECT_EQ(repair_data_folder(env, own), fs::path("/home/me/.local/share/com.tarnwick.nimbrel"));
    EXPECT_EQ(repair_data_folder(env, nullptr), std::nullopt);
    env.set("HOME", "/home/u");
    EXPECT_EQ(repair_data_folder(env, own), fs::path("/home/u/.local/share/com.tarnwick.nimbrel"));
    env.set("XDG_DATA_HOME", "/d");
    EXPECT_EQ(repair_data_folder(env, own), fs::path("/d/com.tarnwick.nimbrel"));
}

TEST(RepairRelaunch, GivesUpTheSocketBeforeStartingTheRepairProcess) {
    FakeInstance instance;
    platform::fake::FakeProcesses processes;
    EXPECT_TRUE(start_repair_process(&instance, processes, std::string("/opt/nimbrel/nimbrel"), 777));
    EXPECT_EQ(instance.released, 1);
    ASSERT_EQ(processes.calls().size(), 1u);
    EXPECT_TRUE(processes.calls()[0].detached);
    EXPECT_EQ(processes.calls()[0].program, "/opt/nimbrel/nimbrel");
    EXPECT_THAT(processes.calls()[0].args, ElementsAre("--repair", "--repair-wait-pid=777"));
    EXPECT_FALSE(start_repair_process(&instance, processes, std::nullopt, 777));
}

TEST(EngineHealthDialog, ShowsTheReasonWithTheReinstallAdvice) {
    platform::fake::FakeMessageBoxes boxes;
    show_engine_health_dialog("WebKitWebProcess missing at /x", boxes);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Nimbrel - WebKitGTK Runtime Issue");
    EXPECT_THAT(boxes.shown()[0].text, HasSubstr("Technical details: WebKitWebProcess missing at /x\n"));
    EXPECT_THAT(boxes.shown()[0].text, HasSubstr("sudo apt install --reinstall libwebkit2gtk-4.1-0"));
    EXPECT_EQ(boxes.shown()[0].buttons, platform::MessageButtons::Ok);
    EXPECT_EQ(boxes.shown()[0].icon, platform::MessageIcon::Error);
}

}  // namespace
}  // namespace nimbrel::app
