#pragma once
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio_loopback.hpp"

namespace nimbrel::platform::fake {

// A loopback that replays queued reads and then answers "nothing ready" (or keeps repeating the
// last read when `repeat_last` is set).
class FakeLoopbackStream final : public LoopbackStream {
public:
    FakeLoopbackStream(LoopbackFormat f, std::deque<LoopbackRead> reads, std::shared_ptr<std::atomic<int>> count)
        : f_(f), reads_(std::move(reads)), count_(std::move(count)) {}
    LoopbackFormat format() const override { return f_; }
    LoopbackRead read() override {
        std::lock_guard g(mutex_);
        ++*count_;
        if (reads_.empty()) return {};
        auto r = reads_.front();
        reads_.pop_front();
        return r;
    }

private:
    LoopbackFormat f_;
    std::mutex mutex_;
    std::deque<LoopbackRead> reads_;
    std::shared_ptr<std::atomic<int>> count_;
};

class FakeAudioLoopback final : public AudioLoopback {
public:
    base::Result<std::unique_ptr<LoopbackStream>> open() override {
        std::lock_guard g(mutex_);
        ++opens;
        if (!open_error.empty()) return base::failure(open_error);
        return std::make_unique<FakeLoopbackStream>(format, reads, reads_done);
    }
    std::mutex mutex_;
    std::string open_error;
    LoopbackFormat format{48000, 2, 16, false};
    std::deque<LoopbackRead> reads;
    int opens = 0;
    // Reads the streams answered so far.
    std::shared_ptr<std::atomic<int>> reads_done = std::make_shared<std::atomic<int>>(0);
};

}  // namespace nimbrel::platform::fake
