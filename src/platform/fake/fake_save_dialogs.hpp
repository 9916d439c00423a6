#pragma once
#include <deque>
#include <mutex>
#include <vector>

#include "platform/save_dialogs.hpp"

namespace nimbrel::platform::fake {

// Answers each dialog at once with the next queued answer (cancel when none is queued) and
// records the requests.
class FakeSaveDialogs final : public SaveDialogs {
public:
    void show_save_dialog(const SaveDialogRequest& request, std::shared_ptr<framework::Window> owner,
                          std::function<void(SaveDialogAnswer)> done) override {
        SaveDialogAnswer answer;
        {
            std::lock_guard g(mutex_);
            requests_.push_back(request);
            owners_.push_back(owner);
            if (!answers_.empty()) {
                answer = answers_.front();
                answers_.pop_front();
            }
        }
        done(answer);
    }
    void queue_answer(SaveDialogAnswer answer) {
        std::lock_guard g(mutex_);
        answers_.push_back(std::move(answer));
    }
    std::vector<SaveDialogRequest> requests() const {
        std::lock_guard g(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<SaveDialogAnswer> answers_;
    std::vector<SaveDialogRequest> requests_;
    std::vector<std::shared_ptr<framework::Window>> owners_;
};

}  // namespace nimbrel::platform::fake
