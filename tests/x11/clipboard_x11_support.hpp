#pragma once
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace nimbrel::testing {

// Polls the condition every 5 ms until it holds or the time is up.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// A child process started by the test (arguments one by one), ended when the object goes.
class Child {
public:
    explicit Child(const std::vector<std::string>& args, const std::string& stdout_file = "") {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!stdout_file.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        // Helpers chatter on standard error (xclip's "Waiting for selection requests").
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGTERM);
            wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    // Waits for the end; the exit code (-1 when killed or never started).
    int wait() {
        if (pid_ <= 0) return -1;
        if (exited_) return code_;
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
    }
    bool running() {
        if (pid_ <= 0 || exited_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return false;
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

inline std::filesystem::path temp_file(const std::string& stem) {
    static std::mt19937_64 rng(std::random_device{}());
    return std::filesystem::temp_directory_path() /
           (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(rng()));
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The current owner of CLIPBOARD as another client sees it.
inline ::Window clipboard_owner() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return 0;
    ::Window w = XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False));
    XCloseDisplay(d);
    return w;
}

// xclip owning the clipboard with one target, until the object goes or another owner takes over.
class XclipOwner {
public:
    XclipOwner(const std::string& target, const std::vector<std::uint8_t>& bytes) : file_(temp_file("xclip-in")) {
        write_bytes(file_, bytes);
        ::Window before = clipboard_owner();
        child_ = std::make_unique<Child>(std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t",
                                                                  target, "-i", file_.string()},
                                         "/dev/null");
        wait_until([&] { return clipboard_owner() != before && clipboard_owner() != 0; });
    }
    ~XclipOwner() {
        child_.reset();
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    }

private:
    std::filesystem::path file_;
    std::unique_ptr<Child> child_;
};

// What "xclip -o -t <target>" prints; no value when it fails.
inline std::optional<std::vector<std::uint8_t>> xclip_output(const std::string& target) {
    auto out = temp_file("xclip-out");
    Child c({"xclip", "-o", "-selection", "clipboard", "-t", target}, out.string());
    int code = c.wait();
    auto bytes = read_bytes(out);
    std::error_code ec;
    std::filesystem::remove(out, ec);
    if (code != 0) return std::nullopt;
    return bytes;
}

}  // namespace nimbrel::testing

namespace nimbrel::testing {

// The helper window with one GTK text field (tests/x11/paste_target.cpp).
class PasteTarget {
public:
    PasteTarget() : status_(temp_file("paste-target")) {
        child_ = std::make_unique<Child>(std::vector<std::string>{NIMBREL_PASTE_TARGET, status_.string()}, "/dev/null");
        wait_until([&] { return status().rfind("ready ", 0) == 0; }, std::chrono::milliseconds(15000));
        auto s = status();
        if (s.rfind("ready ", 0) == 0) window_ = std::stoul(s.substr(6));
    }
    ~PasteTarget() {
        child_.reset();
        std::error_code ec;
        std::filesystem::remove(status_, ec);
    }
    std::string status() const {
        auto b = read_bytes(status_);
        return std::string(b.begin(), b.end());
    }
    // The field's text; empty until it changed once.
    std::string text() const {
        auto s = status();
        return s.rfind("text ", 0) == 0 ? s.substr(5) : std::string();
    }
    unsigned long window() const { return window_; }
    pid_t pid() const { return child_->pid(); }

private:
    std::filesystem::path status_;
    std::unique_ptr<Child> child_;
    unsigned long window_ = 0;
};

}  // namespace nimbrel::testing
