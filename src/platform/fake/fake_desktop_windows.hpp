#pragma once
#include <map>
#include <mutex>
#include <vector>

#include "platform/desktop_windows.hpp"

namespace nimbrel::platform::fake {

// A desktop of made-up windows and processes.
class FakeDesktopWindows final : public DesktopWindows {
public:
    struct FakeWindow {
        std::uint32_t pid = 0;
        std::optional<WindowClass> window_class;
    };

    NativeWindow foreground_window() override {
        std::lock_guard g(mutex_);
        return foreground_;
    }
    bool window_exists(NativeWindow window) override {
        std::lock_guard g(mutex_);
        return windows_.count(window) != 0;
    }
    std::uint32_t window_process_id(NativeWindow window) override {
        std::lock_guard g(mutex_);
        auto it = windows_.find(window);
        return it == windows_.end() ? 0 : it->second.pid;
    }
    std::optional<WindowClass> window_class(NativeWindow window) override {
        std::lock_guard g(mutex_);
        auto it = windows_.find(window);
        return it == windows_.end() ? std::nullopt : it->second.window_class;
    }
    std::optional<std::string> process_image_path(std::uint32_t pid) override {
        std::lock_guard g(mutex_);
        auto it = processes_.find(pid);
        if (it == processes_.end()) return std::nullopt;
        return it->second;
    }
    void activate_window(NativeWindow window) override {
        std::lock_guard g(mutex_);
        activations_.push_back(window);
        if (windows_.count(window) != 0) foreground_ = window;
    }

    // Confirms at once when the window is in front; a desktop that never confirms is imitated
    // with confirm_focus(false).
    bool wait_until_focused(NativeWindow window, std::chrono::milliseconds) override {
        std::lock_guard g(mutex_);
        ++focus_waits_;
        return confirm_focus_ && window != 0 && foreground_ == window;
    }
    std::optional<WindowStack> window_stack() override {
        std::lock_guard g(mutex_);
        return stack_;
    }
    void set_window_stack(std::optional<WindowStack> stack) {
        std::lock_guard g(mutex_);
        stack_ = std::move(stack);
    }
    void confirm_focus(bool confirm) {
        std::lock_guard g(mutex_);
        confirm_focus_ = confirm;
    }
    int focus_waits() const {
        std::lock_guard g(mutex_);
        return focus_waits_;
    }

    void add_window(NativeWindow id, std::uint32_t pid, std::optional<WindowClass> cls = std::nullopt) {
        std::lock_guard g(mutex_);
        windows_[id] = FakeWindow{pid, std::move(cls)};
    }
    void remove_window(NativeWindow id) {
        std::lock_guard g(mutex_);
        windows_.erase(id);
        if (foreground_ == id) foreground_ = 0;
    }
    void add_process(std::uint32_t pid, std::string image_path) {
        std::lock_guard g(mutex_);
        processes_[pid] = std::move(image_path);
    }
    void set_foreground(NativeWindow id) {
        std::lock_guard g(mutex_);
        foreground_ = id;
    }
    std::vector<NativeWindow> activations() const {
        std::lock_guard g(mutex_);
        return activations_;
    }

private:
    std::optional<WindowStack> stack_;
    mutable std::mutex mutex_;
    std::map<NativeWindow, FakeWindow> windows_;
    std::map<std::uint32_t, std::string> processes_;
    NativeWindow foreground_ = 0;
    std::vector<NativeWindow> activations_;
    bool confirm_focus_ = true;
    int focus_waits_ = 0;
};

}  // namespace nimbrel::platform::fake
