// The /proc process table with real processes: a WebKit helper left holding a file of our
// profile after its parent ended is found and ended; one of our own children, or one holding
// nothing of the profile, is left alone.
#include "platform/linux/proc_process_table.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/crash/orphan_processes.hpp"
#include "support/result_text.hpp"
#include "test_support.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

namespace fs = std::filesystem;

// A stand-in helper: `tail -f` under a WebKit helper's name keeps the file it follows open.
struct FakeHelpers {
    testing::TempDir dir;
    fs::path profile = dir / "webkit";
    fs::path binary = dir / "bin" / "WebKitNetworkProcess";
    std::vector<pid_t> started;

    FakeHelpers() {
        testing::write_file(profile / "data" / "cookies.sqlite", "c");
        testing::write_file(dir / "elsewhere.txt", "e");
        fs::create_directories(binary.parent_path());
        fs::copy_file("/usr/bin/tail", binary);
        fs::permissions(binary, fs::perms::owner_all);
    }
    ~FakeHelpers() {
        for (pid_t p : started) ::kill(p, SIGKILL);
    }
    // Started through a shell that ends at once, so the helper's parent is gone.
    pid_t start_orphan(const fs::path& file) {
        // Appended rather than "'" + binary.string(): GCC 12 at -O3 warns falsely (-Wrestrict) there.
        std::string command = std::string("'").append(binary.string()) + "' -f '" + file.string() + "' >/dev/null 2>&1 & echo $!";
        FILE* out = ::popen(command.c_str(), "r");
        int pid = 0;
        if (out == nullptr || std::fscanf(out, "%d", &pid) != 1) pid = 0;
        if (out != nullptr) ::pclose(out);
        if (pid > 0) started.push_back(pid);
        return pid;
    }
    // Started as our own child.
    pid_t start_child(const fs::path& file) {
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::execl(binary.c_str(), binary.c_str(), "-f", file.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        started.push_back(pid);
        return pid;
    }
};

bool alive(pid_t pid) {
    // A child of ours that died stays a zombie until reaped; count that as ended.
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// Waits until every process holds its file open (tail opens it after starting).
void wait_until_open(ProcProcessTable& table, const std::vector<pid_t>& pids, const fs::path& folder) {
    for (int i = 0; i < 200; ++i) {
        bool all = true;
        for (pid_t p : pids) {
            ProcessRow row{static_cast<std::uint32_t>(p), 0, "", 0};
            all = all && table.uses_folder(row, folder).value_or(false);
        }
        if (all) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(ProcProcessTable, SnapshotKnowsThisProcessAndItsParent) {
    ProcProcessTable table;
    auto rows = table.snapshot();
    ASSERT_TRUE(rows.has_value());
    bool found = false;
    for (const auto& row : *rows) {
        if (row.pid != table.own_pid()) continue;
        found = true;
        EXPECT_EQ(row.parent_pid, static_cast<std::uint32_t>(::getppid()));
        EXPECT_EQ(row.image, "platform_tests");
        EXPECT_GT(row.start_time, 0u);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(table.image_name(table.own_pid()).value_or(""), "platform_tests");
    EXPECT_FALSE(table.image_name(0).has_value());
}

TEST(ProcProcessTable, EndsOnlyTheOrphanHoldingTheProfile) {
    FakeHelpers helpers;
    ProcProcessTable table;
    pid_t orphan = helpers.start_orphan(helpers.profile / "data" / "cookies.sqlite");
    pid_t unrelated = helpers.start_orphan(helpers.dir / "elsewhere.txt");
    pid_t own = helpers.start_child(helpers.profile / "data" / "cookies.sqlite");
    ASSERT_GT(orphan, 0);
    ASSERT_GT(unrelated, 0);
    wait_until_open(table, {orphan, own}, helpers.profile);
    ProcessRow unrelated_row{static_cast<std::uint32_t>(unrelated), 0, "", 0};
    auto [unrelated_uses, why] = nimbrel::test::split(table.uses_folder(unrelated_row, helpers.profile));
    EXPECT_EQ(unrelated_uses, std::optional<bool>(false)) << why;

    app::OrphanScanCounters counters;
    EXPECT_EQ(app::kill_orphan_webkit_processes(table, helpers.profile, &counters), 1u);
    EXPECT_TRUE(wait_for_process_exit(static_cast<std::uint32_t>(orphan), std::chrono::seconds(5)));
    EXPECT_TRUE(alive(unrelated));
    EXPECT_TRUE(alive(own));
    EXPECT_GE(counters.skipped_self_tree, 1u);
    EXPECT_GE(counters.skipped_no_match, 1u);
}

TEST(ProcProcessTable, TerminateRefusesAProcessThatIsNoLongerTheOne) {
    FakeHelpers helpers;
    ProcProcessTable table;
    pid_t own = helpers.start_child(helpers.dir / "elsewhere.txt");
    ProcessRow stale{static_cast<std::uint32_t>(own), 0, "WebKitNetworkProcess", 1};  // another start time
    EXPECT_EQ(nimbrel::test::error_of(table.terminate(stale)),
              std::optional<std::string>("the process ended or changed before it could be ended"));
    EXPECT_TRUE(alive(own));
    ProcessRow gone{999999999u, 0, "", 0};
    EXPECT_FALSE(table.terminate(gone).has_value());
}

TEST(ProcProcessTable, WaitForExit) {
    pid_t quick = ::fork();
    if (quick == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::_exit(0);
    }
    EXPECT_TRUE(wait_for_process_exit(static_cast<std::uint32_t>(quick), std::chrono::seconds(5)));
    ::waitpid(quick, nullptr, 0);

    pid_t slow = ::fork();
    if (slow == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        ::_exit(0);
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_process_exit(static_cast<std::uint32_t>(slow), std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ::kill(slow, SIGKILL);
    ::waitpid(slow, nullptr, 0);
    EXPECT_TRUE(wait_for_process_exit(999999999u, std::chrono::milliseconds(10))) << "no such process";
}

}  // namespace
}  // namespace nimbrel::platform::linux_backend
