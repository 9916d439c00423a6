// From the show/hide hotkey to the panel's cards on the screen, with 1,000 clips in the history.
//
// Runs the test build of the program (build/nimbrel, or $NIMBREL_BIN) in a private home, fills
// its history through the page's own import, then presses the hotkey with XTest and reads the
// page's timing marks: "nimbrel:panel-shown" (the first frame after the show, with the cards of
// the last load) and "nimbrel:cards-painted" (the list loaded again with get_clips and painted).
// Needs the test build, a display with a window manager and a session bus, as the GUI tests do:
//   build/bench/panel_show_x11_bench
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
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
using namespace std::chrono_literals;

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
    char buffer[65536];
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

std::optional<Json> in_panel(const std::string& socket, const std::string& body) {
    auto answer = control(socket, {{"op", "eval"}, {"label", "main"}, {"script", body}});
    if (!answer || !answer->value("ok", false)) return std::nullopt;
    return (*answer)["value"];
}

template <class F>
bool wait_until(F done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A history of 1,000 clips made by the page itself: mostly short texts and links, a tenth
// pictures drawn on a canvas, some longer texts.
constexpr const char* kFillHistory = R"JS(
  const canvas = document.createElement('canvas');
  canvas.width = 640; canvas.height = 400;
  const g = canvas.getContext('2d');
  const items = [];
  const words = 'clip panel history paste review budget deploy const return meeting notes and of to'.split(' ');
  const text = (n, seed) => { let s = ''; let i = seed; while (s.length < n) { s += words[i++ % words.length] + (i % 11 ? ' ' : '\n'); } return s; };
  for (let i = 0; i < 1000; i++) {
    const t = new Date(Date.now() - (1000 - i) * 60000).toISOString().replace('Z', '+00:00');
    const item = { id: i + 1, created_at: t, last_used_at: t, use_count: 1, is_pinned: false, source_app: 'firefox' };
    if (i % 10 === 0) {
      g.fillStyle = `hsl(${(i * 37) % 360}, 70%, 55%)`; g.fillRect(0, 0, 640, 400);
      g.fillStyle = '#fff'; g.fillRect(40 + (i % 200), 60, 300, 200);
      item.content_type = 'image';
      item.image_data_b64 = canvas.toDataURL('image/png').split(',')[1];
    } else if (i % 7 === 0) {
      item.content_type = 'text'; item.text_content = 'https://example.com/docs/' + i;
    } else if (i % 13 === 0) {
      item.content_type = 'text'; item.text_content = text(3000, i) + i;
    } else {
      item.content_type = 'text'; item.text_content = text(40 + (i * 31) % 160, i) + i;
    }
    items.push(item);
  }
  return await window.__NIMBREL__.core.invoke('import_history', { json: JSON.stringify(items) });
)JS";

constexpr const char* kMarks = R"JS(
  const last = (name) => { const e = performance.getEntriesByName(name); return e.length ? performance.timeOrigin + e[e.length - 1].startTime : 0; };
  return [last('nimbrel:panel-shown'), last('nimbrel:cards-painted'), document.querySelectorAll('.card').length];
)JS";

class Keys {
public:
    Keys() : display_(XOpenDisplay(nullptr)) {}
    ~Keys() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void press(std::initializer_list<KeySym> syms) {
        std::vector<KeyCode> codes;
        for (auto s : syms) codes.push_back(XKeysymToKeycode(display_, s));
        for (auto c : codes) XTestFakeKeyEvent(display_, c, True, CurrentTime);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
        XFlush(display_);
    }

private:
    Display* display_;
};

void BM_HotkeyToCards(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs DISPLAY (Xvfb), a window manager and a session bus");
        return;
    }
    Keys keys;
    char dir_template[] = "/tmp/nimbrel-show-XXXXXX";
    fs::path root = ::mkdtemp(dir_template);
    fs::path home = root / "home";
    fs::path data = home / ".local/share/com.tarnwick.nimbrel";
    fs::create_directories(home / ".cache");
    fs::create_directories(home / ".config");
    fs::create_directories(data);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    std::ofstream(data / "settings.json") << R"({"hotkey":"Shift+CmdOrCtrl+V","max_clips":5000,"tray_only":true})";
    std::string socket = (root / "control.sock").string();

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
    env_strings.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
    env_strings.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    env_strings.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
    env_strings.push_back("NIMBREL_TEST_CONTROL=" + socket);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = program_path();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        state.SkipWithError(("cannot start " + program).c_str());
        return;
    }
    auto stop = [&] {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::error_code ec;
        fs::remove_all(root, ec);
    };
    bool ready = wait_until(
        [&] {
            auto s = control(socket, {{"op", "state"}});
            if (!s || !s->value("engine_started", false) || (*s)["windows"].empty()) return false;
            for (const auto& w : (*s)["windows"]) {
                if (!w["loaded"].get<bool>()) return false;
            }
            return true;
        },
        30s);
    auto added = ready ? in_panel(socket, kFillHistory) : std::nullopt;
    if (!ready || !keys.ok() || !added || added->get<int>() != 1000) {
        state.SkipWithError("the program, its history or the keyboard did not come up");
        stop();
        return;
    }

    std::vector<double> shown_samples;
    std::vector<double> painted_samples;
    int cards = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(700ms);  // past the grace period of the last hide
        double pressed = epoch_ms();
        keys.press({XK_Shift_L, XK_Control_L, XK_v});
        Json marks;
        bool painted = wait_until(
            [&] {
                auto m = in_panel(socket, kMarks);
                if (!m || (*m)[1].get<double>() < pressed) return false;
                marks = *m;
                return true;
            },
            10s);
        if (!painted) {
            state.SkipWithError("the cards were not painted after the hotkey");
            break;
        }
        double shown = marks[0].get<double>() - pressed;
        double refreshed = marks[1].get<double>() - pressed;
        cards = marks[2].get<int>();
        shown_samples.push_back(shown);
        painted_samples.push_back(refreshed);
        state.SetIterationTime(refreshed / 1000.0);
        std::this_thread::sleep_for(500ms);
        keys.press({XK_Escape});
        std::this_thread::sleep_for(300ms);
    }
    // Frame scheduling after a map varies a lot; the median and the 90th percentile say more than
    // the mean.
    auto percentile = [](std::vector<double> v, double p) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
    };
    state.counters["shown_median_ms"] = percentile(shown_samples, 0.5);
    state.counters["cards_median_ms"] = percentile(painted_samples, 0.5);
    state.counters["cards_p90_ms"] = percentile(painted_samples, 0.9);
    state.counters["cards_in_dom"] = cards;
    stop();
}
BENCHMARK(BM_HotkeyToCards)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
