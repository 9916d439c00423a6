#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/gtk_main_loop.hpp"

namespace nimbrel::testing {

// These tests drive a real X server: DISPLAY must name one with a window manager (scripts/test
// starts Xvfb and openbox).
inline void require_display() {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && *display != '\0') << "x11 tests need an X server in DISPLAY (see scripts/test)";
}

// Presses keys as the user would, through the X test extension.
inline void xdotool_key(const std::string& keys) {
    std::string command = "xdotool key --clearmodifiers " + keys;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Runs the main loop until done() holds or the time is up; returns done().
inline bool run_loop_until(platform::linux_backend::GtkMainLoop& loop, const std::function<bool()>& done,
                           std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::function<void()> poll = [&] {
        if (done() || std::chrono::steady_clock::now() >= deadline) {
            loop.quit();
        } else {
            loop.post_delayed(std::chrono::milliseconds(10), poll);
        }
    };
    loop.post_delayed(std::chrono::milliseconds(0), poll);
    loop.run();
    return done();
}

// The tests' other X client: holds one key grab until it is stopped.
class GrabHolder {
public:
    // keysym and modifier words as the helper takes them: "v", {"control", "shift"}.
    GrabHolder(const std::string& keysym, const std::vector<std::string>& modifiers) {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], STDIN_FILENO);
            dup2(from_child[1], STDOUT_FILENO);
            close(to_child[1]);
            close(from_child[0]);
            std::vector<std::string> words{NIMBREL_GRAB_HOLDER, keysym};
            words.insert(words.end(), modifiers.begin(), modifiers.end());
            std::vector<char*> argv;
            for (auto& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        input_ = to_child[1];
        FILE* out = fdopen(from_child[0], "r");
        char line[128] = {};
        if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) status_ = line;
        if (out != nullptr) std::fclose(out);
    }
    ~GrabHolder() { stop(); }
    GrabHolder(const GrabHolder&) = delete;
    GrabHolder& operator=(const GrabHolder&) = delete;

    bool holding() const { return status_ == "held\n"; }
    const std::string& status() const { return status_; }

    // Closing its input ends the helper, which releases the grab.
    void stop() {
        if (input_ >= 0) close(input_);
        input_ = -1;
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string status_;
};

}  // namespace nimbrel::testing
