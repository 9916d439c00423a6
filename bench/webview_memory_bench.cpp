// Memory of the whole program with its pages loaded: the proportional set size (PSS) of the
// process and every process below it (web and network processes), with the views sharing one
// web process and with a web process each.
//
// Runs the test build of the program (build/nimbrel, or $NIMBREL_BIN) in a private home and
// talks to it through its control socket, so it needs the test build and a display with a
// session bus, as the GUI tests do:
//   build/bench/webview_memory_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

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

// Direct children by parent id, from /proc.
std::map<int, std::vector<int>> children_by_parent() {
    std::map<int, std::vector<int>> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) != 2 || state == 'Z') continue;
        out[ppid].push_back(std::stoi(name));
    }
    return out;
}

std::string comm_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(in, comm);
    return comm;
}

double pss_mib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024.0;
    }
    return 0;
}

struct TreeMemory {
    double total = 0;
    double ui = 0;
    double web = 0;
    double network = 0;
    int web_processes = 0;
};

TreeMemory measure(int root) {
    TreeMemory m;
    auto children = children_by_parent();
    std::vector<int> pids{root};
    for (std::size_t i = 0; i < pids.size(); ++i) {
        for (int c : children[pids[i]]) pids.push_back(c);
    }
    for (int pid : pids) {
        double pss = pss_mib(pid);
        m.total += pss;
        std::string comm = comm_of(pid);
        if (pid == root) {
            m.ui += pss;
        } else if (comm.rfind("WebKitWebProces", 0) == 0) {
            m.web += pss;
            ++m.web_processes;
        } else if (comm.rfind("WebKitNetworkPr", 0) == 0) {
            m.network += pss;
        }
    }
    return m;
}

// Starts the program with its pages loaded (the eight declared windows, and with all_windows the
// seven run-time windows as well), lets it settle and measures its process tree.
void BM_ProgramTreePss(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs DISPLAY (Xvfb) and a session bus");
        return;
    }
    const bool separate = state.range(0) == 1;
    const bool all_windows = state.range(1) == 1;
    TreeMemory m;
    for (auto _ : state) {
        char dir_template[] = "/tmp/nimbrel-memory-XXXXXX";
        fs::path root = ::mkdtemp(dir_template);
        fs::path home = root / "home";
        fs::create_directories(home / ".cache");
        fs::create_directories(home / ".local/share");
        fs::create_directories(home / ".config");
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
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
        env_strings.push_back(std::string("NIMBREL_TEST_WEBVIEW_PROCESSES=") + (separate ? "separate" : "shared"));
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

        auto wait_until = [&](auto done, std::chrono::seconds limit) {
            auto deadline = std::chrono::steady_clock::now() + limit;
            while (std::chrono::steady_clock::now() < deadline) {
                if (done()) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return false;
        };
        auto loaded = [&](std::size_t expected) {
            auto s = control(socket, {{"op", "state"}});
            if (!s || !(*s)["engine_started"].get<bool>()) return false;
            if ((*s)["windows"].size() != expected) return false;
            for (const auto& w : (*s)["windows"]) {
                if (!w["loaded"].get<bool>()) return false;
            }
            return true;
        };
        bool ok = wait_until([&] { return loaded(8); }, std::chrono::seconds(30));
        if (ok && all_windows) {
            for (const char* label :
                 {"settings", "user-guide", "preview", "screenshot-editor", "video-preview", "keystroke-overlay",
                  "translate-popup"}) {
                control(socket, {{"op", "build"}, {"label", label}});
            }
            ok = wait_until([&] { return loaded(15); }, std::chrono::seconds(30));
        }
        if (!ok) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            state.SkipWithError("the pages did not load (is this a test build?)");
            return;
        }
        // Let start-up garbage collection and caches settle before measuring.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        m = measure(pid);

        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    state.counters["pss_total_MiB"] = m.total;
    state.counters["pss_program_MiB"] = m.ui;
    state.counters["pss_web_MiB"] = m.web;
    state.counters["pss_network_MiB"] = m.network;
    state.counters["web_processes"] = m.web_processes;
}

// Arguments: {separate web processes, all fifteen windows}.
BENCHMARK(BM_ProgramTreePss)
    ->ArgNames({"separate", "all_windows"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
