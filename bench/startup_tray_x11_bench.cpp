// From the start of the program to its icon painted in the system tray, with its profile present
// (a start before the timed ones wrote it) and a tray host running: trayer, a classic XEmbed tray
// at the foot of the screen, started by the benchmark. The icon counts as painted when the tray's
// pixels, read from the root window by this process, differ from the empty tray's. The same for
// CopyQ and Flameshot in the same run when they are installed, each in a private home of its own,
// taking turns with the program. For the program also the first panel after start: the hotkey
// pressed one second after the icon appeared, to the panel mapped with the keyboard focus.
//
// Needs a display with a window manager and a session bus, as the GUI tests do, the test build
// of the program (build-test/nimbrel, or $NIMBREL_BIN) and trayer:
//   scripts/desktop-session build-test/bench/startup_tray_x11_bench
// NIMBREL_STARTUP_RUNS sets the timed starts per program (7 by default); NIMBREL_BEFORE_BIN adds
// another build of the program as one more peer ("before").
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/key_presser.hpp"
#include "support/private_program.hpp"
#include "support/tray_host.hpp"
#include "support/wait_until.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

int timed_runs() {
    const char* runs = std::getenv("NIMBREL_STARTUP_RUNS");
    return runs != nullptr ? std::max(1, std::atoi(runs)) : 7;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool quiet) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

void stop(pid_t pid) {
    if (pid == 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A private home for one program, kept across its starts so that its profile is present.
struct Home {
    fs::path root;
    Home(const std::string& name) {
        std::string t = "/tmp/nimbrel-startup-" + name + "-XXXXXX";
        if (::mkdtemp(t.data()) != nullptr) root = t;
        for (const char* d : {"home/.cache", "home/.local/share", "home/.config", "run"}) fs::create_directories(root / d);
        fs::permissions(root / "run", fs::perms::owner_all);
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::vector<std::string> env(const std::vector<std::string>& extra) const {
        std::vector<std::string> out;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string kv = *e;
            if (kv.rfind("HOME=", 0) == 0 || kv.rfind("XDG_", 0) == 0 || kv.rfind("NIMBREL_", 0) == 0) continue;
            out.push_back(kv);
        }
        out.push_back("HOME=" + (root / "home").string());
        out.push_back("XDG_CACHE_HOME=" + (root / "home/.cache").string());
        out.push_back("XDG_DATA_HOME=" + (root / "home/.local/share").string());
        out.push_back("XDG_CONFIG_HOME=" + (root / "home/.config").string());
        out.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
        for (const auto& kv : extra) out.push_back(kv);
        return out;
    }
};

// The tray host's strip, read from the root window.
struct Tray {
    nimbrel::bench::TrayHost host;
    Display* display = XOpenDisplay(nullptr);
    int x = 0, y = 0, width = nimbrel::bench::TrayHost::kWidth, height = nimbrel::bench::TrayHost::kHeight;
    std::vector<unsigned long> empty;

    Tray() {
        if (display == nullptr || !host.ok()) return;
        const Screen* screen = DefaultScreenOfDisplay(display);
        x = WidthOfScreen(screen) - width;
        y = HeightOfScreen(screen) - height;
        empty = pixels();
    }
    ~Tray() {
        if (display != nullptr) XCloseDisplay(display);
    }
    bool ok() const { return !empty.empty(); }

    std::vector<unsigned long> pixels() const {
        std::vector<unsigned long> out;
        XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr) return out;
        out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) out.push_back(XGetPixel(image, i, j));
        XDestroyImage(image);
        return out;
    }
    // Pixels of the strip that differ from the empty tray.
    std::size_t changed() const {
        auto now = pixels();
        std::size_t n = 0;
        for (std::size_t i = 0; i < now.size() && i < empty.size(); ++i) n += now[i] != empty[i];
        return n;
    }
    // An icon shows: more than a few dozen pixels changed (an icon is at least 16x16).
    bool shows_icon() const { return changed() > 64; }
};

// The window that has the keyboard focus per the window manager, when it is mapped.
Window active_window(Display* d) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window w = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1) {
        w = *reinterpret_cast<Window*>(data);
    }
    if (data != nullptr) XFree(data);
    return w;
}

long window_pid(Display* d, Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && count == 1) {
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return pid;
}

struct Peer {
    std::string name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::function<void(const Home&)> prepare;
    bool panel = false;  // the program itself: also its first panel
    std::vector<double> icon_ms{}, panel_ms{};
};

// One start of the peer: the time to its tray icon (and to its first panel); false with the
// reason in `error` when it failed.
bool start_once(Tray& tray, Peer& peer, const Home& home, nimbrel::bench::KeyPresser& keys, bool timed, std::string& error) {
    if (!nimbrel::bench::wait_until([&] { return tray.changed() == 0; }, 10s, 20ms)) {
        error = "the tray did not empty between starts";
        return false;
    }
    std::this_thread::sleep_for(300ms);
    const auto env = home.env(peer.env);
    const auto begin = Clock::now();
    pid_t pid = spawn(peer.argv, env, true);
    if (pid == 0) {
        error = "cannot start " + peer.name;
        return false;
    }
    bool shown = false;
    while (ms_since(begin) < 20'000) {
        if (tray.shows_icon()) {
            shown = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double icon = ms_since(begin);
    if (!shown) {
        stop(pid);
        error = peer.name + ": no tray icon within 20 s";
        return false;
    }
    if (timed) peer.icon_ms.push_back(icon);
    if (peer.panel && timed && keys.ok()) {
        std::this_thread::sleep_for(1s);
        const auto pressed = Clock::now();
        keys.press({XK_Control_L, XK_Shift_L, XK_v});
        if (nimbrel::bench::wait_until(
                [&] {
                    Window w = active_window(tray.display);
                    XWindowAttributes a{};
                    return w != 0 && window_pid(tray.display, w) == pid && XGetWindowAttributes(tray.display, w, &a) &&
                           a.map_state == IsViewable;
                },
                5s, 1ms)) {
            peer.panel_ms.push_back(ms_since(pressed));
        }
    } else {
        // The first start stays long enough to write its profile.
        std::this_thread::sleep_for(timed ? 500ms : 3s);
    }
    stop(pid);
    return true;
}

void BM_StartToTrayIcon(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) return state.SkipWithError("needs DISPLAY, a window manager and a session bus");
    Tray tray;
    if (!tray.ok()) return state.SkipWithError("trayer did not come up");
    std::vector<Peer> peers;
    peers.push_back({"nimbrel",
                     {nimbrel::bench::program_path()},
                     {},
                     [](const Home& home) {
                         const auto data = home.root / "home/.local/share/com.tarnwick.nimbrel";
                         fs::create_directories(data);
                         std::ofstream(data / "settings.json")
                             << R"({"hotkey":"Shift+CmdOrCtrl+V","max_clips":500,"tray_only":true})";
                     },
                     true});
    // Another build of the program (an earlier one, for a before/after pair in one run).
    if (const char* before = std::getenv("NIMBREL_BEFORE_BIN")) {
        peers.push_back({"before", {before}, {}, peers.front().prepare, true});
    }
    peers.push_back({"copyq", {"copyq"}, {}, nullptr, false});
    peers.push_back({"flameshot",
                     {"flameshot"},
                     {},
                     [](const Home& home) {
                         // No welcome message over the screen.
                         fs::create_directories(home.root / "home/.config/flameshot");
                         std::ofstream(home.root / "home/.config/flameshot/flameshot.ini")
                             << "[General]\nshowStartupLaunchMessage=false\nshowHelp=false\n";
                     },
                     false});
    // Peers that are not installed are left out.
    std::erase_if(peers, [](const Peer& p) {
        return std::system(("command -v '" + p.argv[0] + "' >/dev/null 2>&1").c_str()) != 0;
    });
    std::vector<std::unique_ptr<Home>> homes;
    for (auto& p : peers) {
        homes.push_back(std::make_unique<Home>(p.name));
        if (p.prepare) p.prepare(*homes.back());
    }
    nimbrel::bench::KeyPresser keys;
    const int runs = timed_runs();
    std::string error;
    for (auto _ : state) {
        // Round by round, each peer once, so that the machine's load falls on all alike.
        for (int run = 0; run <= runs; ++run) {
            for (std::size_t i = 0; i < peers.size(); ++i) {
                if (!start_once(tray, peers[i], *homes[i], keys, run > 0, error)) return state.SkipWithError(error.c_str());
            }
        }
    }
    for (const auto& p : peers) {
        state.counters[p.name + "_icon_median_ms"] = percentile(p.icon_ms, 0.5);
        state.counters[p.name + "_icon_min_ms"] = percentile(p.icon_ms, 0.0);
        state.counters[p.name + "_icon_max_ms"] = percentile(p.icon_ms, 1.0);
        if (p.panel) {
            state.counters[p.name + "_first_panel_median_ms"] = percentile(p.panel_ms, 0.5);
            state.counters[p.name + "_first_panel_max_ms"] = percentile(p.panel_ms, 1.0);
        }
    }
    state.SetIterationTime(percentile(peers.front().icon_ms, 0.5) / 1000.0);
}
BENCHMARK(BM_StartToTrayIcon)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
