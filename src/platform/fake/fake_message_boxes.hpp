#pragma once
#include <deque>
#include <mutex>
#include <vector>

#include "platform/message_box.hpp"

namespace nimbrel::platform::fake {

struct ShownMessage {
    std::string caption;
    std::string text;
    MessageIcon icon;
    MessageButtons buttons;
};

// Records every box and answers from a script (Closed when the script is empty).
class FakeMessageBoxes final : public MessageBoxes {
public:
    MessageAnswer show(const std::string& caption, const std::string& text, MessageIcon icon,
                       MessageButtons buttons) override {
        std::lock_guard g(mutex_);
        shown_.push_back({caption, text, icon, buttons});
        if (answers_.empty()) return MessageAnswer::Closed;
        auto a = answers_.front();
        answers_.pop_front();
        return a;
    }
    void answer_next(MessageAnswer a) {
        std::lock_guard g(mutex_);
        answers_.push_back(a);
    }
    std::vector<ShownMessage> shown() const {
        std::lock_guard g(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<MessageAnswer> answers_;
    std::vector<ShownMessage> shown_;
};

}  // namespace nimbrel::platform::fake
