#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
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
inline std::optional<std::vector<std::uint8_t>> xclip_output(const std::string& target,
                                                             const std::string& selection = "clipboard") {
    auto out = temp_file("xclip-out");
    Child c({"xclip", "-o", "-selection", selection, "-t", target}, out.string());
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

namespace nimbrel::testing {

// A clipboard owner on its own connection that answers nothing by itself: the test takes each
// request and answers it, late, out of order or never, as a slow or odd application would. It can
// also send events in another client's name (a forger).
class ScriptedOwner {
public:
    ScriptedOwner() {
        display_ = XOpenDisplay(nullptr);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = atom("CLIPBOARD");
        XSync(display_, False);
    }
    ~ScriptedOwner() {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    ScriptedOwner(const ScriptedOwner&) = delete;
    ScriptedOwner& operator=(const ScriptedOwner&) = delete;

    Atom atom(const std::string& name) { return XInternAtom(display_, name.c_str(), False); }
    std::string name(Atom a) {
        char* n = XGetAtomName(display_, a);
        std::string out = n != nullptr ? n : "";
        if (n != nullptr) XFree(n);
        return out;
    }
    ::Window window() const { return window_; }

    void take() {
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XSync(display_, False);
    }

    // The next conversion request, waiting up to the timeout.
    std::optional<XSelectionRequestEvent> next_request(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent ev;
                XNextEvent(display_, &ev);
                if (ev.type == SelectionRequest) return ev.xselectionrequest;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left.count()) + 1);
        }
    }
    // The next request for the target, answering the ones before it with the callback.
    std::optional<XSelectionRequestEvent> next_request_for(const std::string& target,
                                                           const std::function<void(const XSelectionRequestEvent&)>& others,
                                                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        for (;;) {
            auto r = next_request(timeout);
            if (!r || name(r->target) == target) return r;
            others(*r);
        }
    }

    // Answers with the targets list.
    void answer_targets(const XSelectionRequestEvent& req, const std::vector<std::string>& names) {
        std::vector<long> atoms = {static_cast<long>(atom("TARGETS"))};
        for (const auto& n : names) atoms.push_back(static_cast<long>(atom(n)));
        XChangeProperty(display_, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        notify(req, req.property);
    }
    void answer(const XSelectionRequestEvent& req, const std::string& type, const std::vector<std::uint8_t>& bytes) {
        XChangeProperty(display_, req.requestor, req.property, atom(type), 8, PropModeReplace, bytes.data(),
                        static_cast<int>(bytes.size()));
        notify(req, req.property);
    }
    void refuse(const XSelectionRequestEvent& req) { notify(req, None); }
    // A SelectionNotify for the request with any property and time, as the owner or a forger sends it.
    void notify(const XSelectionRequestEvent& req, Atom property, std::optional<Time> time = std::nullopt) {
        XEvent ev{};
        ev.xselection.type = SelectionNotify;
        ev.xselection.requestor = req.requestor;
        ev.xselection.selection = req.selection;
        ev.xselection.target = req.target;
        ev.xselection.property = property;
        ev.xselection.time = time.value_or(req.time);
        XSendEvent(display_, req.requestor, False, NoEventMask, &ev);
        XSync(display_, False);
    }

private:
    Display* display_ = nullptr;
    ::Window window_ = 0;
    Atom clipboard_ = None;
};

}  // namespace nimbrel::testing
