#include "diagnostics/diagnostics_bundle.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "support/captured_log.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"
#include "support/without_read_override.hpp"

namespace nimbrel::diagnostics {
namespace {
namespace fs = std::filesystem;
constexpr std::uint64_t MiB = 1024 * 1024;

SystemFacts fixed_facts() {
    return {"2026-12-17T11:00:00.5+00:00", "0.19.74", "linux", "x86_64", "unix", "de-DE"};
}

// Sets the file's modification time (seconds since the epoch).
void set_mtime(const fs::path& p, std::int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A file of that size that takes no disk space.
fs::path sparse(const fs::path& p, std::uint64_t size, std::int64_t mtime) {
    test::write_file(p, "");
    EXPECT_EQ(truncate(p.c_str(), static_cast<off_t>(size)), 0);
    set_mtime(p, mtime);
    return p;
}

using test::run_command;
const auto run = run_command;

// What Python's zipfile reads of the archive: per entry name, date, method, size, whether it
// carries a ZIP64 extra field, and the archive comment.
nlohmann::json python_view(const fs::path& zip) {
    const std::string script =
        "import json,sys,zipfile,struct\n"
        "z=zipfile.ZipFile(sys.argv[1])\n"
        "def z64(extra):\n"
        "  i=0\n"
        "  while i+4<=len(extra):\n"
        "    hid,ln=struct.unpack('<HH',extra[i:i+4])\n"
        "    if hid==1: return True\n"
        "    i+=4+ln\n"
        "  return False\n"
        "print(json.dumps({'comment':z.comment.decode(),'bad':z.testzip(),'entries':[{'name':i.filename,"
        "'date':list(i.date_time),'method':i.compress_type,'size':i.file_size,'zip64':z64(i.extra),"
        "'crc':i.CRC} for i in z.infolist()]}))\n";
    const auto py = zip.parent_path() / "view.py";
    test::write_file(py, script);
    const std::string out = run(std::string(NIMBREL_PYTHON3) + " " + py.string() + " " + zip.string());
    try {
        return nlohmann::json::parse(out);
    } catch (const std::exception&) {
        ADD_FAILURE() << "python: " << out;
        return {};
    }
}

std::vector<std::string> names(const nlohmann::json& view) {
    std::vector<std::string> out;
    for (const auto& e : view["entries"]) out.push_back(e["name"]);
    return out;
}

struct Bundle : ::testing::Test {
    test::TempDir dir;
    fs::path logs = dir / "logs";
    fs::path crashes = dir / "logs/crashes";
    fs::path dumps = dir / "dumps";

    void SetUp() override { fs::create_directories(logs); }

    DiagnosticsBundle build(const std::string& message = "", bool with_dumps = false) {
        return build_diagnostics_bundle(message, logs, crashes, with_dumps ? std::optional(dumps) : std::nullopt,
                                        fixed_facts());
    }
    fs::path save(const DiagnosticsBundle& b) {
        auto p = dir / "out/bundle.zip";
        test::write_file(p, b.archive);
        return p;
    }
};

TEST_F(Bundle, ArchiveReadsWithIndependentToolsInOrderWithFixedDates) {
    set_mtime(dir.write("logs/nimbrel.log.2026-12-15", "old day\n"), 1000);
    set_mtime(dir.write("logs/nimbrel.log.2026-12-16", "new day\n"), 2000);
    dir.write("logs/crashes/crash-b.json", R"({"b":1})");
    set_mtime(dir.write("logs/crashes/sent/crash-old.json", R"({"o":1})"), 100);
    set_mtime(dir.write("logs/crashes/sent/crash-new.json", R"({"n":1})"), 200);
    sparse(dumps / "Nimbrel.exe.4242.dmp", 4096, 50);

    auto b = build("  it froze  ", true);
    EXPECT_EQ(b.log_file_count, 2u);
    EXPECT_EQ(b.crash_count, 1u);
    EXPECT_EQ(b.dump_count, 1u);
    EXPECT_EQ(b.included_crash_files, std::vector<std::string>{"crash-b.json"});
    const auto zip = save(b);

    const std::string tested = run("unzip -t " + zip.string() + " 2>&1");
    EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
    const std::string info = run("zipinfo -v " + zip.string() + " 2>&1");
    EXPECT_EQ(info.find("<exit"), std::string::npos) << info;
    EXPECT_NE(info.find("There is no zipfile comment"), std::string::npos) << info;
    EXPECT_NE(info.find("file last modified on (DOS date/time):          1980 Jan 1 00:00:00"), std::string::npos)
        << info;

    auto view = python_view(zip);
    EXPECT_TRUE(view["bad"].is_null());
    EXPECT_EQ(view["comment"], "");
    EXPECT_EQ(names(view), (std::vector<std::string>{"system-info.txt", "user-report.txt", "logs/nimbrel.log.2026-12-16",
                                                     "logs/nimbrel.log.2026-12-15", "crashes/crash-b.json",
                                                     "crashes/sent-crash-new.json", "crashes/sent-crash-old.json",
                                                     "dumps/Nimbrel.exe.4242.dmp"}));
    for (const auto& e : view["entries"]) {
        EXPECT_EQ(e["date"], nlohmann::json({1980, 1, 1, 0, 0, 0})) << e["name"];
        EXPECT_FALSE(e["zip64"].get<bool>()) << e["name"];
        const bool dump = e["name"].get<std::string>().rfind("dumps/", 0) == 0;
        EXPECT_EQ(e["method"], dump ? 0 : 8) << e["name"];  // Stored vs Deflate
    }
    EXPECT_EQ(run("unzip -p " + zip.string() + " user-report.txt"), "  it froze  ");
    EXPECT_EQ(run("unzip -p " + zip.string() + " system-info.txt"),
              "=== Nimbrel system info ===\ntimestamp: 2026-12-17T11:00:00.5+00:00\napp_version: 0.19.74\n"
              "os: linux\narch: x86_64\nfamily: unix\nlocale: de-DE\n============================\n");
    EXPECT_EQ(run("unzip -p " + zip.string() + " crashes/sent-crash-new.json"), R"({"n":1})");

    // Nothing read was changed or moved.
    EXPECT_TRUE(fs::exists(crashes / "crash-b.json"));
    EXPECT_TRUE(fs::exists(dumps / "Nimbrel.exe.4242.dmp"));
}

TEST_F(Bundle, SameFilesGiveTheSameBytes) {
    test::write_file(logs / "nimbrel.log.2026-12-16", std::string(100000, 'x'));
    auto a = build("note");
    set_mtime(logs / "nimbrel.log.2026-12-16", 12345);
    auto b = build("note");
    EXPECT_EQ(a.archive, b.archive);
}

TEST_F(Bundle, UserReportOnlyForAMessageThatIsNotBlank) {
    const std::pair<std::string, bool> cases[] = {{"", false}, {"   \n\t ", false}, {"x", true}, {" a b ", true}};
    for (const auto& [message, present] : cases) {
        auto view = python_view(save(build(message)));
        const auto n = names(view);
        EXPECT_EQ(std::find(n.begin(), n.end(), "user-report.txt") != n.end(), present) << "'" << message << "'";
    }
}

TEST_F(Bundle, LogBudgetNewestAlwaysInOlderWhileTheTotalFits) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> sizes;  // newest first
        std::uint64_t expected_count;
    };
    const Case cases[] = {
        {"newest 8 MiB alone", {8 * MiB, 1}, 1},
        {"three of 3 MiB: the second ends the walk", {3 * MiB, 3 * MiB, 3 * MiB}, 1},
        {"exactly the budget fits", {kLogBudgetBytes - 10, 10, 1}, 2},
        {"a small older file after a too-big one is not considered", {4 * MiB, 2 * MiB, 1}, 1},
        {"all small", {100, 200, 300}, 3},
    };
    for (const auto& c : cases) {
        fs::remove_all(logs);
        fs::create_directories(logs);
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            sparse(logs / ("nimbrel.log.day" + std::to_string(i)), c.sizes[i], 10000 - static_cast<std::int64_t>(i));
        }
        auto b = build();
        EXPECT_EQ(b.log_file_count, c.expected_count) << c.name;
        auto n = names(python_view(save(b)));
        ASSERT_GE(n.size(), 2u) << c.name;
        EXPECT_EQ(n[1], "logs/nimbrel.log.day0") << c.name;
    }
}

// A newest log above the budget goes in with the whole lines of its last 5 MiB, and takes the
// whole budget: no older one follows.
TEST_F(Bundle, AFloodedNewestLogIsCutToItsLastWholeLines) {
    auto lines = [](std::size_t count, std::size_t length) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            std::string line = "line " + std::to_string(i) + " ";
            line.resize(length - 1, '.');
            out += line + "\n";
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    };
    const std::string hundreds = lines(63000, 100);  // 6.3 MB: the tail starts inside a line
    const std::string sixty_fours = lines(81921, 64);  // the budget and one line: the tail starts at a line
    const Case cases[] = {
        {"cut inside a line", hundreds, hundreds.substr(hundreds.size() - 52428 * 100)},
        {"cut at a line's start", sixty_fours, sixty_fours.substr(64)},
        {"one line longer than the budget", std::string(6 * MiB, 'x'), ""},
        {"within the budget: whole", lines(10, 100), lines(10, 100)},
    };
    for (const auto& c : cases) {
        fs::remove_all(logs);
        fs::create_directories(logs);
        set_mtime(dir.write("logs/nimbrel.log.today", c.content), 5000);
        set_mtime(dir.write("logs/nimbrel.log.yesterday", "older\n"), 4000);
        auto b = build();
        const auto zip = save(b);
        const std::string entry = run("unzip -p " + zip.string() + " logs/nimbrel.log.today");
        EXPECT_EQ(entry.size(), c.expected.size()) << c.name;
        EXPECT_TRUE(entry == c.expected) << c.name;  // megabytes: not printed
        const bool cut = c.content.size() > kLogBudgetBytes;
        EXPECT_EQ(b.log_file_count, cut ? 1u : 2u) << c.name;
    }
}

TEST_F(Bundle, LogNamesAndNonRegularEntries) {
    test::write_file(logs / "nimbrel.log.2026-01-02", "a");
    test::write_file(logs / "nimbrel-old-log", "b");
    test::write_file(logs / "Nimbrel.2026-01-02.log", "capital");
    test::write_file(logs / "app.log", "other program");
    test::write_file(logs / "nimbrel.txt", "no log in name");
    // A folder whose name matches and a FIFO: skipped, never opened (a FIFO would block a read).
    fs::create_directories(logs / "nimbrel.logs.d");
    ASSERT_EQ(mkfifo((logs / "nimbrel.log.fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (logs / "nimbrel.log.link").c_str()), 0);
    auto b = build();
    EXPECT_EQ(b.log_file_count, 2u);
    auto n = names(python_view(save(b)));
    std::sort(n.begin(), n.end());
    EXPECT_EQ(n, (std::vector<std::string>{"logs/nimbrel-old-log", "logs/nimbrel.log.2026-01-02", "system-info.txt"}));
}

TEST_F(Bundle, CrashRecordsUnsentCountedSentOnlyIncluded) {
    // Missing and empty crash folders both give nothing, without error.
    EXPECT_EQ(build().crash_count, 0u);
    fs::create_directories(crashes);
    EXPECT_EQ(build().crash_count, 0u);

    test::write_file(crashes / "crash-.json", "{}");
    test::write_file(crashes / "crash-x.JSON", "{}");
    test::write_file(crashes / "crash-y.json.bad", "{}");
    test::write_file(crashes / "other.json", "{}");
    fs::create_directories(crashes / "crash-dir.json");
    ASSERT_EQ(mkfifo((crashes / "crash-fifo.json").c_str(), 0600), 0);
    test::write_file(crashes / "sent/crash-s.json", "{}");
    test::write_file(crashes / "sent/crash-s.json.bad", "{}");
    auto b = build();
    EXPECT_EQ(b.included_crash_files, std::vector<std::string>{"crash-.json"});
    EXPECT_EQ(b.crash_count, 1u);
    auto n = names(python_view(save(b)));
    EXPECT_EQ(n, (std::vector<std::string>{"system-info.txt", "crashes/crash-.json", "crashes/sent-crash-s.json"}));
}

TEST_F(Bundle, UnreadableUnsentRecordAbortsUnreadableSentRecordDoesNot) {
    test::write_file(crashes / "sent/crash-s.json", "{}");
    fs::permissions(crashes / "sent/crash-s.json", fs::perms::none);
    // Mode bits hold for root too while this lives.
    test::WithoutReadOverride unprivileged;
    auto b = build();
    auto view = python_view(save(b));
    EXPECT_EQ(names(view), (std::vector<std::string>{"system-info.txt", "crashes/sent-crash-s.json"}));
    EXPECT_EQ(view["entries"][1]["size"], 0) << "an unreadable sent record is kept as an empty entry";
    test::write_file(crashes / "crash-u.json", "{}");
    fs::permissions(crashes / "crash-u.json", fs::perms::none);
    EXPECT_THROW(build(), BundleError);
}

TEST_F(Bundle, DumpCaps) {
    auto& log = test::CapturedLog::instance();
    struct Case {
        const char* name;
        std::uint64_t newest_log;  // 0: none
        std::vector<std::pair<std::string, std::uint64_t>> dumps;  // newest first
        std::string included;  // empty: none
        std::string warning;   // a part of the expected warning; empty: none
    };
    const Case cases[] = {
        {"two of 150 MiB: only the newer", 1 * MiB,
         {{"nimbrel.exe.2.dmp", 150 * MiB}, {"nimbrel.exe.1.dmp", 150 * MiB}}, "nimbrel.exe.2.dmp", ""},
        {"a single 210 MiB dump: per-dump cap", 0, {{"nimbrel.exe.3.dmp", 210 * MiB}}, "",
         "[Diagnostics] skipping minidump nimbrel.exe.3.dmp \u2014 size 220200960 B exceeds per-dump cap 209715200 B"},
        // The newest log goes in with at most its last 5 MiB, so a dump within its own cap fits.
        {"195 MiB after a 60 MiB log", 62914560, {{"nimbrel.exe.4.dmp", 195 * MiB}}, "nimbrel.exe.4.dmp", ""},
        {"too big newest, the next one fits", 0,
         {{"NIMBREL.EXE.77.DMP", 210 * MiB}, {"nimbrel.exe.dmp", 1000}}, "nimbrel.exe.dmp", "per-dump cap"},
        {"names that are not the program's", 0, {{"nimbrelx.exe.1.dmp", 10}, {"nimbrel.exe.1.txt", 10}}, "", ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(logs);
        fs::remove_all(dumps);
        fs::create_directories(logs);
        fs::create_directories(dumps);
        if (c.newest_log) sparse(logs / "nimbrel.log.today", c.newest_log, 5000);
        std::int64_t t = 4000;
        for (const auto& [name, size] : c.dumps) sparse(dumps / name, size, t--);
        log.take();
        auto b = build("", true);
        EXPECT_EQ(b.dump_count, c.included.empty() ? 0u : 1u) << c.name;
        auto view = python_view(save(b));
        std::vector<std::string> dump_entries;
        for (const auto& e : view["entries"]) {
            if (e["name"].get<std::string>().rfind("dumps/", 0) == 0) {
                dump_entries.push_back(e["name"]);
                EXPECT_EQ(e["method"], 0) << c.name;
            }
        }
        EXPECT_EQ(dump_entries, c.included.empty() ? std::vector<std::string>{}
                                                   : std::vector<std::string>{"dumps/" + c.included})
            << c.name;
        bool warned = false;
        for (const auto& line : log.take()) {
            if (line.find("nimbrel_lib::diagnostics [Diagnostics] skipping minidump") == 0 &&
                !c.warning.empty() && line.find(c.warning) != std::string::npos) {
                warned = true;
            }
        }
        EXPECT_EQ(warned, !c.warning.empty()) << c.name;
    }
}

TEST(BundleSort, NewestFirstAndStableForEqualTimes) {
    std::vector<FileEntry> entries = {{"a", 5}, {"b", 9}, {"c", 5}, {"d", 1}, {"e", 9}};
    sort_newest_first(entries);
    std::string order;
    for (auto& e : entries) order += e.path.string();
    EXPECT_EQ(order, "beacd");
}

}  // namespace
}  // namespace nimbrel::diagnostics
