#pragma once
#include <mutex>
#include <thread>

#include "platform/input_monitor.hpp"

namespace nimbrel::platform::linux_backend {

// Raw key presses and button presses of the whole desktop through the X input extension (version
// 2), read on a private connection by a thread of its own while started. Keycodes are read with
// the keyboard group in use; keys this program sends itself are left out.
class Xi2InputMonitor final : public InputMonitor {
public:
    ~Xi2InputMonitor() override;
    std::optional<std::string> start(std::function<void(const InputPill&)> sink) override;
    void stop() override;

private:
    std::mutex mutex_;
    std::thread thread_;
    int wake_[2] = {-1, -1};
};

}  // namespace nimbrel::platform::linux_backend
