#pragma once
#include <mutex>

#include "platform/selection_source.hpp"

namespace nimbrel::platform::fake {

// Selections set by the test; every Ctrl+C the test simulates calls copy().
class FakeSelectionSource final : public SelectionSource {
public:
    std::uint32_t primary_owner_pid() override {
        std::lock_guard g(mutex_);
        return primary_pid;
    }
    std::optional<std::string> read_primary_text(std::chrono::milliseconds) override {
        std::lock_guard g(mutex_);
        return primary_text;
    }
    std::uint64_t clipboard_changes() override {
        std::lock_guard g(mutex_);
        return changes;
    }
    bool wait_for_clipboard_change(std::chrono::milliseconds) override {
        std::lock_guard g(mutex_);
        return false;
    }
    std::optional<std::string> read_clipboard_text(std::chrono::milliseconds) override {
        std::lock_guard g(mutex_);
        return clipboard_text;
    }
    // A new clipboard owner with this text.
    void copy(std::string text) {
        std::lock_guard g(mutex_);
        clipboard_text = std::move(text);
        ++changes;
    }

    std::mutex mutex_;
    std::uint32_t primary_pid = 0;
    std::optional<std::string> primary_text;
    std::optional<std::string> clipboard_text;
    std::uint64_t changes = 0;
};

}  // namespace nimbrel::platform::fake
