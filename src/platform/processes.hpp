#pragma once
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::platform {

struct ProcessOutput {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs external programs with their arguments passed one by one, never through a shell.
class Processes {
public:
    virtual ~Processes() = default;
    // Runs the program to its end with standard output and error captured.
    // No value when the program could not be started.
    virtual std::optional<ProcessOutput> run(const std::string& program,
                                             const std::vector<std::string>& args) = 0;
    // Starts the program detached; false when it could not be started.
    virtual bool spawn_detached(const std::string& program, const std::vector<std::string>& args) = 0;
    // Starts the program detached in a session of its own (setsid), with standard input, output
    // and error on /dev/null and no other descriptor of this process: it outlives this process
    // and holds nothing of it. False when it could not be started.
    virtual bool spawn_in_new_session(const std::string& program, const std::vector<std::string>& args) = 0;
    virtual int current_pid() const = 0;
};

}  // namespace nimbrel::platform
