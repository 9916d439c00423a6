#pragma once
#include <functional>
#include <mutex>
#include <vector>

#include "platform/processes.hpp"

namespace nimbrel::platform::fake {

struct ProcessCall {
    std::string program;
    std::vector<std::string> args;
    bool detached = false;
    bool new_session = false;
};

// Answers run() from a responder function and records every call.
class FakeProcesses final : public Processes {
public:
    using Responder = std::function<std::optional<ProcessOutput>(const std::string&, const std::vector<std::string>&)>;

    std::optional<ProcessOutput> run(const std::string& program, const std::vector<std::string>& args) override {
        Responder r;
        {
            std::lock_guard g(mutex_);
            calls_.push_back({program, args, false});
            r = responder_;
        }
        return r ? r(program, args) : std::nullopt;
    }
    bool spawn_detached(const std::string& program, const std::vector<std::string>& args) override {
        std::lock_guard g(mutex_);
        calls_.push_back({program, args, true});
        return spawn_ok_;
    }
    bool spawn_in_new_session(const std::string& program, const std::vector<std::string>& args) override {
        std::lock_guard g(mutex_);
        calls_.push_back({program, args, true, true});
        return spawn_ok_;
    }
    int current_pid() const override { return 4242; }

    void respond_with(Responder r) {
        std::lock_guard g(mutex_);
        responder_ = std::move(r);
    }
    void set_spawn_ok(bool ok) {
        std::lock_guard g(mutex_);
        spawn_ok_ = ok;
    }
    std::vector<ProcessCall> calls() const {
        std::lock_guard g(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    Responder responder_;
    bool spawn_ok_ = true;
    std::vector<ProcessCall> calls_;
};

}  // namespace nimbrel::platform::fake
