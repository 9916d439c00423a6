#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace nimbrel::platform {

// The state of a child as one non-blocking look sees it.
struct ChildPoll {
    bool exited = false;
    int status = 0;          // exit code, or 128 + signal for a child killed by a signal
    std::string error;       // set when the look itself failed
};

// A running child started with its standard input as a pipe held by this process.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    // Writes the bytes to the child's standard input (interrupted writes are retried); false when
    // the pipe is gone or the write failed. Nothing is written after close_input().
    virtual bool write_input(std::string_view bytes) = 0;
    virtual void close_input() = 0;
    virtual ChildPoll poll() = 0;
    // Ends the child at once (SIGKILL); an already ended child is left alone.
    virtual void kill() = 0;
    // Waits for the end and reaps the child; its status as poll() reports it.
    virtual ChildPoll wait() = 0;
    // The end of what the child wrote to its standard error (at most kErrorTailBytes, cut at a
    // line start when it was longer). Once the child has ended, everything it wrote is in.
    virtual std::string error_output() = 0;

    static constexpr std::size_t kErrorTailBytes = 4096;
};

// Starts children by argv, never through a shell.
class ChildProcesses {
public:
    virtual ~ChildProcesses() = default;
    // Standard input a pipe, standard output discarded, the end of standard error kept (see
    // ChildProcess::error_output); the program is looked for on PATH when it has no slash. The
    // reason when it could not be started.
    virtual base::Result<std::unique_ptr<ChildProcess>> start_with_input_pipe(const std::string& program,
                                                                              const std::vector<std::string>& args) = 0;
};

}  // namespace nimbrel::platform
