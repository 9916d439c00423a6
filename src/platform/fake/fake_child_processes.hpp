#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/child_processes.hpp"

namespace nimbrel::platform::fake {

// What a fake child saw and how it behaves; shared between the test and the child it returns.
struct FakeChildScript {
    std::mutex mutex;
    std::string input;             // everything written to the child's input
    bool input_closed = false;
    bool input_broken = false;     // writes fail (the child ended)
    bool exit_on_quit = true;      // "q\n" on the input ends the child
    bool exited = false;
    int status = 0;
    bool killed = false;
    int polls = 0;
    std::string error_output;      // what the child wrote to its standard error
};

class FakeChildProcess final : public ChildProcess {
public:
    explicit FakeChildProcess(std::shared_ptr<FakeChildScript> s) : s_(std::move(s)) {}
    bool write_input(std::string_view bytes) override {
        std::lock_guard g(s_->mutex);
        if (s_->input_closed || s_->input_broken) return false;
        s_->input.append(bytes);
        if (s_->exit_on_quit && s_->input.find("q\n") != std::string::npos) s_->exited = true;
        return true;
    }
    void close_input() override {
        std::lock_guard g(s_->mutex);
        s_->input_closed = true;
    }
    ChildPoll poll() override {
        std::lock_guard g(s_->mutex);
        ++s_->polls;
        return {s_->exited, s_->status, {}};
    }
    void kill() override {
        std::lock_guard g(s_->mutex);
        if (s_->exited) return;
        s_->killed = true;
        s_->exited = true;
        s_->status = 128 + 9;
    }
    ChildPoll wait() override {
        std::lock_guard g(s_->mutex);
        s_->exited = true;
        return {true, s_->status, {}};
    }
    std::string error_output() override {
        std::lock_guard g(s_->mutex);
        return s_->error_output;
    }

private:
    std::shared_ptr<FakeChildScript> s_;
};

struct ChildStart {
    std::string program;
    std::vector<std::string> args;
};

// Records every start; each start gets a fresh script (tests read them back with scripts()).
class FakeChildProcesses final : public ChildProcesses {
public:
    base::Result<std::unique_ptr<ChildProcess>> start_with_input_pipe(const std::string& program,
                                                                      const std::vector<std::string>& args) override {
        std::lock_guard g(mutex_);
        starts_.push_back({program, args});
        if (!fail_with_.empty()) return base::failure(fail_with_);
        auto script = std::make_shared<FakeChildScript>();
        scripts_.push_back(script);
        return std::make_unique<FakeChildProcess>(script);
    }
    void fail_starts(std::string error) {
        std::lock_guard g(mutex_);
        fail_with_ = std::move(error);
    }
    std::vector<ChildStart> starts() const {
        std::lock_guard g(mutex_);
        return starts_;
    }
    std::vector<std::shared_ptr<FakeChildScript>> scripts() const {
        std::lock_guard g(mutex_);
        return scripts_;
    }

private:
    mutable std::mutex mutex_;
    std::string fail_with_;
    std::vector<ChildStart> starts_;
    std::vector<std::shared_ptr<FakeChildScript>> scripts_;
};

}  // namespace nimbrel::platform::fake
