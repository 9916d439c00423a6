#pragma once
#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel::bench {

// The program under test: $NIMBREL_BIN, or the nimbrel next to the build's bench folder.
std::string program_path();

struct ProgramOptions {
    // Names the temporary tree: /tmp/nimbrel-<tree_name>-XXXXXX.
    std::string tree_name{};
    // Written to settings.json in the data folder before the start; none when empty.
    std::string settings{};
    // Files (name, content) written into the data folder before the start.
    std::vector<std::pair<std::string, std::string>> data_files{};
    // NAME=value pairs added to the program's environment.
    std::vector<std::string> environment{};
    // Sends the program's standard output and error to /dev/null (its log lines would mix with
    // the report).
    bool quiet = false;
};

// The test build of the program started in a private home: HOME and the XDG folders in a fresh
// temporary tree, its own XDG_RUNTIME_DIR (0700) and control socket, and none of the caller's
// HOME, XDG_* or NIMBREL_TEST_* variables. Ended with SIGTERM, and its tree removed, when the
// object goes.
class PrivateProgram {
public:
    explicit PrivateProgram(const ProgramOptions& options);
    ~PrivateProgram();
    PrivateProgram(const PrivateProgram&) = delete;
    PrivateProgram& operator=(const PrivateProgram&) = delete;

    bool started() const { return pid_ != 0; }
    // Why the program is not running ("cannot start <path>").
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }
    const std::string& socket() const { return socket_; }

    std::optional<nlohmann::json> control(const nlohmann::json& request) const;
    // The control socket's state once the engine runs and every window there is has loaded its
    // page; empty before.
    std::optional<nlohmann::json> loaded_state() const;

    // Ends a program that did not come up (SIGKILL) and waits for it.
    void kill();

private:
    pid_t pid_ = 0;
    std::filesystem::path root_;
    std::string socket_;
    std::string error_;
};

}  // namespace nimbrel::bench
