// From Enter in the panel to the text in another application's text field.
//
// Runs the test build of the program (build-test/nimbrel, or $NIMBREL_BIN) in a private home and
// the GTK text field the tests paste into ($NIMBREL_PASTE_TARGET, else the one beside this
// benchmark's build). Each round gives the field the focus, shows the panel with the hotkey
// through XTest, waits for the panel page to have the focus, presses Enter through XTest and
// times until the field reports the pasted text.
//
// BM_CopyqEnterToText does the same with CopyQ when it is installed (`copyq` on the PATH): its
// main window is shown with `copyq show`, its first item is selected, and Enter activates it
// with its "paste to the current window" options on.
//
// Needs a display with a window manager and a session bus, as the GUI tests do:
//   scripts/desktop-session build-test/bench/paste_x11_bench
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/key_presser.hpp"
#include "support/private_program.hpp"
#include "support/wait_until.hpp"

extern char** environ;

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using nimbrel::bench::PrivateProgram;
using nimbrel::bench::wait_until;
using Clock = std::chrono::steady_clock;

std::string paste_target_path() {
    if (const char* p = std::getenv("NIMBREL_PASTE_TARGET")) return p;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "tests" / "nimbrel_paste_target").string();
}

// A child process ended with SIGTERM when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        for (const auto& kv : extra_env) env.push_back(kv);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& kv : env) envp.push_back(kv.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ == 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool ok() const { return pid_ != 0; }

private:
    pid_t pid_ = 0;
};

// Runs a command to its end; its standard output.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The GTK field that reports "ready <xid>" and then "text <text>" in its status file.
class PasteTarget {
public:
    explicit PasteTarget(const std::filesystem::path& folder)
        : status_(folder / "field-status"), child_({paste_target_path(), status_.string()}) {
        wait_until(
            [&] {
                auto s = read_file(status_);
                if (s.rfind("ready ", 0) != 0) return false;
                xid_ = std::stoul(s.substr(6));
                return true;
            },
            10s, 20ms);
    }
    bool ok() const { return child_.ok() && xid_ != 0; }
    unsigned long xid() const { return xid_; }
    // The field's text; empty before the first change.
    std::string text() const {
        auto s = read_file(status_);
        return s.rfind("text ", 0) == 0 ? s.substr(5) : std::string();
    }
    // Gives the field the focus and waits until the window manager says it is active.
    bool focus() const {
        run("xdotool windowactivate --sync " + std::to_string(xid_) + " 2>/dev/null");
        return wait_until([&] { return std::stoul("0" + run("xdotool getactivewindow 2>/dev/null")) == xid_; }, 5s,
                          10ms);
    }

private:
    std::filesystem::path status_;
    Child child_;
    unsigned long xid_ = 0;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

void report(benchmark::State& state, const std::vector<double>& samples) {
    state.counters["median_ms"] = percentile(samples, 0.5);
    state.counters["min_ms"] = percentile(samples, 0.0);
    state.counters["max_ms"] = percentile(samples, 1.0);
}

// Times from the Enter press to the field showing `expected`.
std::optional<double> enter_to_text(nimbrel::bench::KeyPresser& keys, const PasteTarget& target,
                                    const std::string& expected) {
    auto pressed = Clock::now();
    keys.press({XK_Return});
    bool pasted = wait_until([&] { return target.text() == expected; }, 5s, 1ms);
    if (!pasted) return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
}

std::optional<Json> in_panel(const PrivateProgram& program, const std::string& body) {
    auto answer = program.control({{"op", "eval"}, {"label", "main"}, {"script", body}});
    if (!answer || !answer->value("ok", false)) return std::nullopt;
    return (*answer)["value"];
}

void BM_NimbrelEnterToText(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs DISPLAY (Xvfb), a window manager and a session bus");
        return;
    }
    nimbrel::bench::KeyPresser keys;
    PrivateProgram program(
        {.tree_name = "paste", .settings = R"({"hotkey":"Shift+CmdOrCtrl+V","max_clips":500,"tray_only":true})",
         .quiet = true});
    if (!program.started() || !wait_until([&] { return program.loaded_state().has_value(); }, 30s, 20ms)) {
        state.SkipWithError("the program did not come up");
        return;
    }
    const std::string clip = "pasted-by-nimbrel ";
    auto imported = in_panel(program, R"JS(return await window.__NIMBREL__.core.invoke('import_history', { json:
        JSON.stringify([{ id: 1, content_type: 'text', text_content: 'pasted-by-nimbrel ', created_at: new Date().toISOString(),
        last_used_at: new Date().toISOString(), use_count: 1, is_pinned: false, source_app: 'bench' }]) });)JS");
    auto folder = std::filesystem::temp_directory_path() / ("nimbrel-paste-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    PasteTarget target(folder);
    if (!imported || !keys.ok() || !target.ok()) {
        state.SkipWithError("the history, the keyboard or the text field did not come up");
        return;
    }
    std::vector<double> samples;
    std::string expected;
    for (auto _ : state) {
        std::this_thread::sleep_for(700ms);  // past the panel's grace period after the last hide
        if (!target.focus()) {
            state.SkipWithError("the text field did not get the focus");
            break;
        }
        keys.press({XK_Shift_L, XK_Control_L, XK_v});
        bool ready = wait_until(
            [&] {
                auto v = in_panel(program, "return document.hasFocus() && document.querySelectorAll('.card').length > 0;");
                return v && v->is_boolean() && v->get<bool>();
            },
            10s, 5ms);
        if (!ready) {
            state.SkipWithError("the panel did not come up with the focus");
            break;
        }
        std::this_thread::sleep_for(150ms);  // the page settles its key handling after the show
        expected += clip;
        auto ms = enter_to_text(keys, target, expected);
        if (!ms) {
            state.SkipWithError(("the text did not arrive; the field has: " + target.text()).c_str());
            break;
        }
        samples.push_back(*ms);
        state.SetIterationTime(*ms / 1000.0);
    }
    report(state, samples);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_NimbrelEnterToText)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_CopyqEnterToText(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr || run("command -v copyq").empty()) {
        state.SkipWithError("needs DISPLAY and copyq on the PATH");
        return;
    }
    nimbrel::bench::KeyPresser keys;
    auto folder = std::filesystem::temp_directory_path() / ("copyq-paste-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "config");
    // A session of its own: its configuration and history in the temporary folder.
    const std::string session = "nimbrelbench" + std::to_string(::getpid());
    const std::string env = "XDG_CONFIG_HOME=" + (folder / "config").string() + " XDG_DATA_HOME=" +
                            (folder / "config").string() + " COPYQ_SESSION_NAME=" + session + " ";
    Child server({"copyq", "--session", session},
                 {"XDG_CONFIG_HOME=" + (folder / "config").string(), "XDG_DATA_HOME=" + (folder / "config").string()});
    auto copyq = [&](const std::string& args) { return run(env + "copyq --session " + session + " " + args + " 2>&1"); };
    bool up = wait_until([&] { return copyq("eval 1").find('1') != std::string::npos; }, 20s, 100ms);
    PasteTarget target(folder);
    if (!server.ok() || !up || !keys.ok() || !target.ok()) {
        state.SkipWithError("copyq, the keyboard or the text field did not come up");
        return;
    }
    // Enter on an item: copy it, close the window, give the focus back and paste.
    for (const char* option : {"activate_closes true", "activate_focuses true", "activate_pastes true",
                               "close_on_unfocus false", "check_clipboard false"}) {
        copyq(std::string("config ") + option);
    }
    const std::string clip = "pasted-by-copyq ";
    copyq("add '" + clip + "'");
    std::vector<double> samples;
    std::string expected;
    for (auto _ : state) {
        std::this_thread::sleep_for(700ms);
        if (!target.focus()) {
            state.SkipWithError("the text field did not get the focus");
            break;
        }
        copyq("show");
        // The window manager may map it without the focus (no user time): give it the focus.
        run("xdotool search --onlyvisible --class copyq windowactivate 2>/dev/null");
        bool shown = wait_until(
            [&] {
                auto active = std::stoul("0" + run("xdotool getactivewindow 2>/dev/null"));
                return active != 0 && active != target.xid();
            },
            10s, 5ms);
        if (!shown) {
            state.SkipWithError("the copyq window did not come up with the focus");
            break;
        }
        copyq("eval \"selectItems(0)\"");
        std::this_thread::sleep_for(150ms);
        expected += clip;
        auto ms = enter_to_text(keys, target, expected);
        if (!ms) {
            state.SkipWithError(("the text did not arrive; the field has: " + target.text()).c_str());
            break;
        }
        samples.push_back(*ms);
        state.SetIterationTime(*ms / 1000.0);
    }
    report(state, samples);
    copyq("exit");
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CopyqEnterToText)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
