#pragma once
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/input_monitor.hpp"
#include "platform/own_key_log.hpp"

namespace nimbrel::platform::linux_backend {

// Raw key presses and button presses of the whole desktop through the X input extension (version
// 2), read on a private connection by a thread of its own while started. Keycodes are read with
// the keyboard group in use; keys this program sends itself are left out.
class Xi2InputMonitor final : public InputMonitor {
public:
    // own_keys: the keys the program's keyboard sent (the backend gives both the same log).
    explicit Xi2InputMonitor(std::shared_ptr<OwnKeyLog> own_keys) : own_keys_(std::move(own_keys)) {}
    ~Xi2InputMonitor() override;
    base::Result<void> start(std::function<void(const InputPill&)> sink) override;
    void stop() override;

private:
    std::shared_ptr<OwnKeyLog> own_keys_;
    std::mutex mutex_;
    std::thread thread_;
    int wake_[2] = {-1, -1};
};

}  // namespace nimbrel::platform::linux_backend
