#include "support/private_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "support/control_socket.hpp"

extern char** environ;

namespace nimbrel::bench {

namespace fs = std::filesystem;

std::string program_path() {
    if (const char* bin = std::getenv("NIMBREL_BIN")) return bin;
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "nimbrel").string();
}

PrivateProgram::PrivateProgram(const ProgramOptions& options) {
    std::string dir_template = "/tmp/nimbrel-" + options.tree_name + "-XXXXXX";
    if (::mkdtemp(dir_template.data()) == nullptr) {
        error_ = "cannot make a private home in /tmp";
        return;
    }
    root_ = dir_template;
    fs::path home = root_ / "home";
    fs::path data = home / ".local/share";
    fs::create_directories(home / ".cache");
    fs::create_directories(data);
    fs::create_directories(home / ".config");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    if (!options.settings.empty()) {
        fs::create_directories(data / "com.tarnwick.nimbrel");
        std::ofstream(data / "com.tarnwick.nimbrel" / "settings.json") << options.settings;
    }
    for (const auto& [name, content] : options.data_files) {
        fs::create_directories(data / "com.tarnwick.nimbrel");
        std::ofstream(data / "com.tarnwick.nimbrel" / name) << content;
    }
    socket_ = (root_ / "control.sock").string();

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
    env_strings.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    env_strings.push_back("NIMBREL_TEST_CONTROL=" + socket_);
    // The benchmark desktop has no tray; Background Mode must still keep the settings window shut.
    env_strings.push_back("NIMBREL_TEST_ASSUME_TRAY_HOST=1");
    for (const auto& kv : options.environment) env_strings.push_back(kv);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string program = program_path();
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = 0;
        error_ = "cannot start " + program;
    }
}

PrivateProgram::~PrivateProgram() {
    if (pid_ != 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
}

std::optional<nlohmann::json> PrivateProgram::control(const nlohmann::json& request) const {
    return bench::control(socket_, request);
}

std::optional<nlohmann::json> PrivateProgram::loaded_state() const {
    auto s = control({{"op", "state"}});
    if (!s || !s->value("engine_started", false) || (*s)["windows"].empty()) return std::nullopt;
    for (const auto& w : (*s)["windows"]) {
        if (!w["loaded"].get<bool>()) return std::nullopt;
    }
    return s;
}

void PrivateProgram::kill() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
}

}  // namespace nimbrel::bench
