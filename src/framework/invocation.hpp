#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace nimbrel::framework {

class App;

// The answer channel of one page call: the first resolve or reject settles the page's promise,
// any later one is ignored. Answers travel as JSON text with their object keys in the order they
// were built: a result built as nlohmann::ordered_json reaches the page in that order, one built
// as nlohmann::json (which sorts its keys) sorted, as before.
class Reply {
public:
    using Sender = std::function<void(bool ok, nlohmann::json value)>;
    using TextSender = std::function<void(bool ok, std::string json_text)>;

    Reply() = default;
    explicit Reply(Sender sender) : state_(std::make_shared<State>(std::move(sender), nullptr)) {}
    static Reply with_text_sender(TextSender sender) {
        Reply r;
        r.state_ = std::make_shared<State>(nullptr, std::move(sender));
        return r;
    }

    void resolve(const nlohmann::ordered_json& value) const { send(true, value); }
    // The same as resolve (kept for the callers that name the ordered form).
    void resolve_ordered(const nlohmann::ordered_json& value) const { send(true, value); }
    void reject(const nlohmann::ordered_json& error) const { send(false, error); }
    bool answered() const { return state_ && state_->done.load(); }

private:
    struct State {
        State(Sender s, TextSender t) : sender(std::move(s)), text_sender(std::move(t)) {}
        std::atomic<bool> done{false};
        Sender sender;
        TextSender text_sender;
    };
    void send(bool ok, const nlohmann::ordered_json& value) const {
        if (!state_ || state_->done.exchange(true)) return;
        if (state_->text_sender) {
            state_->text_sender(ok, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        } else if (state_->sender) {
            // A value sender (tests, native callers) compares values, not key order.
            state_->sender(ok, nlohmann::json(value));
        }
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
