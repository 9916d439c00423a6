// From the show/hide hotkey to the panel on screen with the keyboard focus: the time between
// the key press (sent with XTest) and the moment the X server has mapped the panel window and the
// window manager has made it the active window. The panel's page is loaded beforehand.
//
// Runs the test build of the program (build/nimbrel, or $NIMBREL_BIN) in a private home and
// talks to it through its control socket, so it needs the test build, a display with a window
// manager that sets _NET_ACTIVE_WINDOW (openbox) and a session bus, as the GUI tests do:
//   build/bench/panel_hotkey_bench
// Each repetition is one press; the report gives the median of 20.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string program_path() {
    if (const char* bin = std::getenv("NIMBREL_BIN")) return bin;
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "nimbrel").string();
}

std::optional<Json> control(const std::string& socket_path, const Json& request) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::string line = request.dump() + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        ::close(fd);
        return std::nullopt;
    }
    std::string answer;
    char buffer[4096];
    while (answer.find('\n') == std::string::npos) {
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto json = Json::parse(answer.substr(0, answer.find('\n')), nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

// The program, started once for all repetitions with its pages loaded.
struct Program {
    pid_t pid = 0;
    fs::path root;
    std::string socket;
    Window main = 0;
    std::string error;

    Program() {
        char dir_template[] = "/tmp/nimbrel-hotkey-XXXXXX";
        root = ::mkdtemp(dir_template);
        fs::path home = root / "home";
        fs::path data = home / ".local/share";
        fs::create_directories(home / ".cache");
        fs::create_directories(data / "com.tarnwick.nimbrel");
        fs::create_directories(home / ".config");
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        // No settings window at start: only the panel is measured.
        std::ofstream(data / "com.tarnwick.nimbrel" / "settings.json")
            << R"({"hotkey":"Shift+CmdOrCtrl+V","max_clips":500,"tray_only":true})";
        socket = (root / "control.sock").string();

        std::vector<std::string> env_strings;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string kv = *e;
            for (const char* drop : {"HOME=", "XDG_", "NIMBREL_TEST_"}) {
                if (kv.rfind(drop, 0) == 0) kv.clear();
            }
            if (!kv.empty()) env_strings.push_back(kv);
        }
        env_strings.push_back("HOME=" + home.string());
        env_strings.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
        env_strings.push_back("XDG_DATA_HOME=" + data.string());
        env_strings.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
        env_strings.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
        env_strings.push_back("NIMBREL_TEST_CONTROL=" + socket);
        std::vector<char*> envp;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string program = program_path();
        char* argv[] = {program.data(), nullptr};
        // The program's own log lines would mix with the report.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        int spawned = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) {
            error = "cannot start " + program;
            pid = 0;
            return;
        }
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            auto s = control(socket, {{"op", "state"}});
            bool loaded = s && (*s)["engine_started"].get<bool>() && !(*s)["windows"].empty();
            if (loaded) {
                for (const auto& w : (*s)["windows"]) {
                    if (!w["loaded"].get<bool>()) loaded = false;
                    if (w["label"] == "main") main = static_cast<Window>(w["xid"].get<std::uint64_t>());
                }
            }
            if (loaded && main != 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        error = "the pages did not load (is this a test build?)";
    }

    ~Program() {
        if (pid != 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Our own view of the screen: the root's active-window property and the panel's map state.
struct Observer {
    Display* display = XOpenDisplay(nullptr);
    Atom active = display ? XInternAtom(display, "_NET_ACTIVE_WINDOW", False) : 0;

    ~Observer() {
        if (display) XCloseDisplay(display);
    }

    Window active_window() {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        Window w = 0;
        if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr && count == 1) {
            w = *reinterpret_cast<Window*>(data);
        }
        if (data) XFree(data);
        return w;
    }

    bool viewable(Window w) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable;
    }

    void press_hotkey() {
        KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
        KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
        KeyCode v = XKeysymToKeycode(display, XK_v);
        XTestFakeKeyEvent(display, ctrl, True, CurrentTime);
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
        XTestFakeKeyEvent(display, v, True, CurrentTime);
        XTestFakeKeyEvent(display, v, False, CurrentTime);
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
        XTestFakeKeyEvent(display, ctrl, False, CurrentTime);
        XFlush(display);
    }

    // Waits for the events that can change the answer instead of polling the server in a loop.
    template <class Done>
    bool wait_until(Window panel, Done done, std::chrono::milliseconds limit) {
        XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
        XSelectInput(display, panel, StructureNotifyMask);
        XSync(display, False);
        auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            while (XPending(display) > 0) {
                XEvent e;
                XNextEvent(display, &e);
            }
            if (done()) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
};

void BM_HotkeyToFocusedPanel(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs DISPLAY (Xvfb with openbox) and a session bus");
        return;
    }
    static Program program;
    if (!program.error.empty()) {
        state.SkipWithError(program.error.c_str());
        return;
    }
    Observer x;
    if (x.display == nullptr) {
        state.SkipWithError("cannot open the display");
        return;
    }
    const Window panel = program.main;
    for (auto _ : state) {
        // Out of the grace period of the last hide request, with the panel hidden.
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        if (x.viewable(panel)) {
            state.SkipWithError("the panel was still shown");
            return;
        }
        auto start = Clock::now();
        x.press_hotkey();
        bool shown = x.wait_until(
            panel, [&] { return x.viewable(panel) && x.active_window() == panel; }, std::chrono::seconds(5));
        auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (!shown) {
            state.SkipWithError("the panel did not come up focused within 5 s");
            return;
        }
        state.SetIterationTime(elapsed);

        // Hidden again through the page's hand-shake, outside the measurement.
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        x.press_hotkey();
        if (!x.wait_until(panel, [&] { return !x.viewable(panel); }, std::chrono::seconds(5))) {
            state.SkipWithError("the panel did not hide");
            return;
        }
    }
}

BENCHMARK(BM_HotkeyToFocusedPanel)
    ->Iterations(1)
    ->Repetitions(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

}  // namespace
