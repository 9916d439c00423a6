#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace nimbrel::framework {

class App;

// The answer channel of one page call: the first resolve or reject settles the page's promise,
// any later one is ignored.
class Reply {
public:
    using Sender = std::function<void(bool ok, nlohmann::json value)>;

    Reply() = default;
    explicit Reply(Sender sender) : state_(std::make_shared<State>(std::move(sender))) {}

    void resolve(nlohmann::json value) const { send(true, std::move(value)); }
    void reject(nlohmann::json error) const { send(false, std::move(error)); }
    bool answered() const { return state_ && state_->done.load(); }

private:
    struct State {
        explicit State(Sender s) : sender(std::move(s)) {}
        std::atomic<bool> done{false};
        Sender sender;
    };
    void send(bool ok, nlohmann::json value) const {
        if (!state_ || state_->done.exchange(true)) return;
        if (state_->sender) state_->sender(ok, std::move(value));
    }
    std::shared_ptr<State> state_;
};

// One page call as the dispatcher receives it: moved into whoever runs the command.
struct Invocation {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    std::string window_label;
    std::shared_ptr<App> app;
    Reply reply;
};

}  // namespace nimbrel::framework
