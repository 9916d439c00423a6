#pragma once
#include <memory>
#include <mutex>
#include <utility>

#include "platform/keyboard_input.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/own_key_log.hpp"

namespace nimbrel::platform::linux_backend {

// Key state from the server's keymap and synthetic keys through XTest, on a private connection.
class X11KeyboardInput final : public KeyboardInput {
public:
    // own_keys: where the keys sent are noted for the input monitor (none: nowhere).
    explicit X11KeyboardInput(std::shared_ptr<OwnKeyLog> own_keys = nullptr) : own_keys_(std::move(own_keys)) {}
    bool is_key_down(std::uint16_t key) override;
    bool non_modifier_key_down() override;
    std::size_t send(const std::vector<KeyStroke>& strokes) override;

private:
    bool connect();
    std::shared_ptr<OwnKeyLog> own_keys_;
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
};

}  // namespace nimbrel::platform::linux_backend
