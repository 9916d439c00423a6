#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/linux/posix_child_processes.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

std::unique_ptr<ChildProcess> start_shell(const std::string& script) {
    PosixChildProcesses children;
    auto child = children.start_with_input_pipe("sh", {"-c", script});
    EXPECT_TRUE(child) << child.error();
    if (!child) return nullptr;
    return std::move(*child);
}

TEST(PosixChildProcesses, KeepsTheEndOfStandardErrorFromWholeLines) {
    struct Case {
        const char* name;
        std::string script;
        int status;
        std::string starts;  // the kept text's beginning
        std::string ends;    // and its end
    };
    const Case cases[] = {
        {"nothing written", "exit 0", 0, "", ""},
        {"a few lines, the input read", "read x; echo \"first\" >&2; echo \"got $x\" >&2; exit 3", 3, "first\n",
         "got q\n"},
        // 300 numbered lines of 21 bytes are more than the 4 KiB kept: the end, from a line start.
        {"more than is kept", "i=0; while [ $i -lt 300 ]; do printf 'error line number %03d\\n' $i >&2; i=$((i+1)); done",
         0, "error line number ", "error line number 299\n"},
    };
    for (const auto& c : cases) {
        auto child = start_shell(c.script);
        ASSERT_TRUE(child) << c.name;
        (void)child->write_input("q\n");
        child->close_input();
        const auto end = child->wait();
        EXPECT_EQ(end.status, c.status) << c.name;
        const auto kept = child->error_output();
        EXPECT_LE(kept.size(), ChildProcess::kErrorTailBytes) << c.name;
        EXPECT_EQ(kept.substr(0, c.starts.size()), c.starts) << c.name << ": " << kept.substr(0, 40);
        ASSERT_GE(kept.size(), c.ends.size()) << c.name;
        EXPECT_EQ(kept.substr(kept.size() - c.ends.size()), c.ends) << c.name;
    }
}

// A child that writes far more than a pipe holds is never held up by it.
TEST(PosixChildProcesses, AChildWritingMuchToStandardErrorIsNotBlocked) {
    auto child = start_shell("head -c 1000000 /dev/zero | tr '\\0' 'x' >&2; echo >&2; echo done >&2; exit 7");
    ASSERT_TRUE(child);
    const auto started = std::chrono::steady_clock::now();
    ChildPoll p;
    while (!(p = child->poll()).exited && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(p.exited) << "the child is still running";
    EXPECT_EQ(p.status, 7);
    const auto kept = child->error_output();
    EXPECT_EQ(kept, "done\n");
}

}  // namespace
}  // namespace nimbrel::platform::linux_backend
