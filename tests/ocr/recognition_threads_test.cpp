// Recognition runs on one OpenMP thread without the process starting itself again: the limit the
// program sets at start holds for the recognition library, which honours it at any time. Checked in
// a process of its own, since the test runner sets OMP_THREAD_LIMIT for every test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/usable_cpus.hpp"
#include "ocr/ocr_languages.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace nimbrel::ocr {
namespace {

// The probe's report, run without OMP_THREAD_LIMIT in its environment.
std::string run_probe(const test::TempDir& dir, const std::string& mode, const std::string& picture) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("OMP_", 0) != 0) env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string out = (dir.path() / (mode + ".out")).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = NIMBREL_RECOGNITION_THREADS_PROBE;
    std::vector<char*> argv = {program.data(), const_cast<char*>(mode.c_str()), const_cast<char*>(picture.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return "cannot start the probe";
    int status = 0;
    waitpid(pid, &status, 0);
    std::string report = test::read_file(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " <exit " + std::to_string(status) + ">";
    return report;
}

int threads_added(const std::string& report) {
    int added = -1;
    std::sscanf(report.c_str(), "threads_added=%d", &added);
    return added;
}

TEST(RecognitionThreads, TheLimitHoldsForTheLibraryLoadedAtStart) {
    if (list_traineddata(std::string(kDefaultDataDir)).empty()) GTEST_SKIP() << "no recognition data installed";
    test::TempDir dir;
    const auto picture = (dir.path() / "text.png").string();
    const auto drawn = test::run_command("convert -size 900x300 xc:white -font DejaVu-Sans -fill black -pointsize 28 "
                                         "-draw \"text 30,60 'Quarterly report ready for review'\" "
                                         "-draw \"text 30,160 'Saved 42 files to the shared folder'\" '" + picture + "' 2>&1");
    ASSERT_TRUE(drawn.empty()) << drawn;

    const auto limited = run_probe(dir, "limited", picture);
    EXPECT_EQ(threads_added(limited), 0) << limited;
    EXPECT_NE(limited.find("lines=2"), std::string::npos) << limited;
    // Without the limit the same recognition starts OpenMP threads: the probe can see them.
    if (base::usable_cpu_count() > 1) {
        const auto unlimited = run_probe(dir, "default", picture);
        EXPECT_GT(threads_added(unlimited), 0) << unlimited;
    }
}

}  // namespace
}  // namespace nimbrel::ocr
