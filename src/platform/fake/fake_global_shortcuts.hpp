#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/global_shortcuts.hpp"

namespace nimbrel::platform::fake {

// Global shortcuts for tests: registrations live in a table keyed by the normalised text;
// tests press and release combinations and let "another application" hold some of them.
class FakeGlobalShortcuts final : public GlobalShortcuts {
public:
    base::Result<void> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override {
        std::lock_guard g(mutex_);
        const auto text = shortcut.text();
        calls_.push_back("register " + text);
        if (held_elsewhere_.count(text) != 0) return base::failure(held_error(text));
        if (handlers_.count(text) != 0) return base::failure("The hotkey " + text + " is already in use by this program");
        handlers_[text] = std::move(handler);
        return {};
    }

    bool unregister_shortcut(const Shortcut& shortcut) override {
        std::lock_guard g(mutex_);
        const auto text = shortcut.text();
        calls_.push_back("unregister " + text);
        return handlers_.erase(text) != 0;
    }

    bool is_registered(const Shortcut& shortcut) const override {
        std::lock_guard g(mutex_);
        return handlers_.count(shortcut.text()) != 0;
    }

    // The text the fake gives for a combination another application holds.
    static std::string held_error(const std::string& text) {
        return "The hotkey " + text + " is already used by another application";
    }

    // Another application grabs the combination (normalised text, "Ctrl+Shift+V").
    void hold_elsewhere(const std::string& text) {
        std::lock_guard g(mutex_);
        held_elsewhere_.insert(text);
    }
    void release_elsewhere(const std::string& text) {
        std::lock_guard g(mutex_);
        held_elsewhere_.erase(text);
    }

    // Delivers a key event for a registered combination, at the given X time; false when
    // nothing is registered.
    bool press(const std::string& text, std::uint32_t time = 0) { return deliver(text, ShortcutState::Pressed, time); }
    bool release(const std::string& text, std::uint32_t time = 0) {
        return deliver(text, ShortcutState::Released, time);
    }
    std::uint32_t current_event_time() const override { return event_time_; }

    std::vector<std::string> registered() const {
        std::lock_guard g(mutex_);
        std::vector<std::string> out;
        for (const auto& [text, handler] : handlers_) out.push_back(text);
        return out;
    }

    // Every register and unregister call so far, as "register Ctrl+Shift+V".
    std::vector<std::string> calls() const {
        std::lock_guard g(mutex_);
        return calls_;
    }
    void clear_calls() {
        std::lock_guard g(mutex_);
        calls_.clear();
    }

private:
    bool deliver(const std::string& text, ShortcutState state, std::uint32_t time) {
        ShortcutHandler handler;
        {
            std::lock_guard g(mutex_);
            auto it = handlers_.find(text);
            if (it == handlers_.end()) return false;
            handler = it->second;
        }
        event_time_ = time;
        handler(state);
        event_time_ = 0;
        return true;
    }

    mutable std::mutex mutex_;
    std::map<std::string, ShortcutHandler> handlers_;
    std::set<std::string> held_elsewhere_;
    std::vector<std::string> calls_;
    std::atomic<std::uint32_t> event_time_{0};
};

}  // namespace nimbrel::platform::fake
