// Reading the selected text for a translation, both ways the program does it: the primary
// selection of the application in front (no key sent), and the Ctrl+C exchange (clipboard
// snapshot, Ctrl+C through XTest, wait for the new clipboard, read, snapshot put back).
//
// The GTK text field the tests paste into ($NIMBREL_PASTE_TARGET, else the one beside this
// benchmark's build) holds the selected text and the keyboard focus. Which process is in front is
// told to the capture through the fake desktop windows: the field's own process for the primary
// route, another one for the exchange, so the same field answers both. The X selections, the
// clipboard and the keys are the real ones.
//
// Needs a display with a window manager, as the GUI tests do:
//   scripts/desktop-session build-test/bench/translate_capture_x11_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Before the X headers, whose None macro would rename its enumerator.
#include "translate/selection.hpp"
// clang-format off
#include "clipboard/paste.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/x11_clipboard_writer.hpp"
#include "platform/linux/x11_keyboard_input.hpp"
#include "platform/linux/x11_selection_source.hpp"
// clang-format on

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nimbrel::translate::CaptureRoute;

constexpr const char* kSelected = "words to translate";
constexpr nimbrel::platform::NativeWindow kFieldWindow = 0x7000001;

std::string paste_target_path() {
    if (const char* p = std::getenv("NIMBREL_PASTE_TARGET")) return p;
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "tests" / "nimbrel_paste_target").string();
}

pid_t spawn_quiet(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int run_to_end(const std::vector<std::string>& argv) {
    const pid_t pid = spawn_quiet(argv);
    if (pid == 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

template <class F>
bool wait_for(F&& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// The field with its text selected and the focus, and a platform whose selections, clipboard and
// keyboard are the X server's.
class Scene {
public:
    Scene() {
        dir_ = fs::temp_directory_path() / ("nimbrel-capture-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const auto status = dir_ / "status";
        field_pid_ = spawn_quiet({paste_target_path(), status.string()});
        if (field_pid_ == 0 || !wait_for([&] { return first_line(status).starts_with("ready "); }, 15s)) {
            error_ = "the text field did not start";
            return;
        }
        const auto xid = first_line(status).substr(6);
        run_to_end({"xdotool", "windowactivate", "--sync", xid});
        run_to_end({"xdotool", "type", "--delay", "5", kSelected});
        run_to_end({"xdotool", "key", "ctrl+a"});
        if (!wait_for([&] { return first_line(status) == std::string("text ") + kSelected; }, 5s)) {
            error_ = "the text was not typed";
            return;
        }
        platform_ = fake_.platform();
        platform_.selections = std::make_shared<nimbrel::platform::linux_backend::X11SelectionSource>();
        platform_.keyboard = std::make_shared<nimbrel::platform::linux_backend::X11KeyboardInput>();
        platform_.clipboard_writer = std::make_shared<nimbrel::platform::linux_backend::X11ClipboardWriter>();
        fake_.desktop_windows->add_window(kFieldWindow, static_cast<std::uint32_t>(field_pid_));
        fake_.desktop_windows->set_foreground(kFieldWindow);
        // What the user had copied: the exchange puts it back every time.
        if (!nimbrel::clipboard::write_text_to_clipboard(platform_, clipboard_, "the user's clip")) {
            error_ = "the clipboard cannot be written";
        }
    }
    ~Scene() {
        if (field_pid_ != 0) {
            ::kill(field_pid_, SIGTERM);
            int status = 0;
            ::waitpid(field_pid_, &status, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // In front: the field's own process (the primary route), or another one (the exchange).
    void front_is_field_process(bool field) {
        fake_.desktop_windows->add_window(kFieldWindow, field ? static_cast<std::uint32_t>(field_pid_) : 1u);
    }
    const nimbrel::platform::Platform& platform() const { return platform_; }
    nimbrel::clipboard::ClipboardState& clipboard() { return clipboard_; }
    const std::string& error() const { return error_; }

private:
    fs::path dir_;
    pid_t field_pid_ = 0;
    nimbrel::platform::fake::FakePlatform fake_;
    nimbrel::platform::Platform platform_;
    nimbrel::clipboard::ClipboardState clipboard_;
    std::string error_;
};

Scene& scene() {
    static Scene s;
    return s;
}

void capture(benchmark::State& state, bool primary) {
    auto& s = scene();
    if (!s.error().empty()) {
        state.SkipWithError(s.error().c_str());
        return;
    }
    s.front_is_field_process(primary);
    const auto route = primary ? CaptureRoute::Primary : CaptureRoute::CopyExchange;
    for (auto _ : state) {
        const auto got = nimbrel::translate::get_selected_text(s.platform(), s.clipboard());
        if (got.route != route || got.text != std::optional<std::string>(kSelected)) {
            state.SkipWithError("the selected text was not read by the expected route");
            return;
        }
    }
}

void BM_CaptureByPrimarySelection(benchmark::State& state) { capture(state, true); }
void BM_CaptureByCopyExchange(benchmark::State& state) { capture(state, false); }

}  // namespace

BENCHMARK(BM_CaptureByPrimarySelection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(BM_CaptureByCopyExchange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
