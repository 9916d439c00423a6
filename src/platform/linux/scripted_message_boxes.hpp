#pragma once
#include <cstdio>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/message_box.hpp"

namespace nimbrel::platform::linux_backend {

// Test builds only: answers message boxes from a script ("yes,no,ok,close", one word per
// box, in order) instead of showing them, and prints each box with its answer on standard error.
// An exhausted script answers Closed.
class ScriptedMessageBoxes final : public MessageBoxes {
public:
    explicit ScriptedMessageBoxes(const std::string& script) {
        std::stringstream in(script);
        std::string word;
        while (std::getline(in, word, ',')) answers_.push_back(parse(word));
    }

    MessageAnswer show(const std::string& caption, const std::string& text, MessageIcon, MessageButtons) override {
        std::lock_guard g(mutex_);
        MessageAnswer answer = MessageAnswer::Closed;
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
        std::fprintf(stderr, "%s\n\n%s\n[dialog answered: %s]\n", caption.c_str(), text.c_str(), name(answer));
        std::fflush(stderr);
        return answer;
    }

private:
    static MessageAnswer parse(const std::string& word) {
        if (word == "yes") return MessageAnswer::Yes;
        if (word == "no") return MessageAnswer::No;
        if (word == "ok") return MessageAnswer::Ok;
        return MessageAnswer::Closed;
    }
    static const char* name(MessageAnswer a) {
        switch (a) {
            case MessageAnswer::Yes: return "yes";
            case MessageAnswer::No: return "no";
            case MessageAnswer::Ok: return "ok";
            default: return "close";
        }
    }
    std::mutex mutex_;
    std::deque<MessageAnswer> answers_;
};

}  // namespace nimbrel::platform::linux_backend
