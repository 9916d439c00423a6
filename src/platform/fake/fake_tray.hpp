#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop_theme.hpp"
#include "platform/tray.hpp"

namespace nimbrel::platform::fake {

// A tray icon that remembers its pictures and menus; tests choose its items.
class FakeTrayIcon final : public TrayIcon {
public:
    explicit FakeTrayIcon(TraySpec spec) : spec_(std::move(spec)) {
        icons_.push_back(spec_.icon);
        menus_.push_back(spec_.menu);
    }

    const std::string& id() const override { return spec_.id; }
    bool set_icon(const TrayImage& image) override {
        std::lock_guard g(mutex_);
        icons_.push_back(image);
        return true;
    }
    bool set_menu(std::vector<TrayMenuEntry> menu) override {
        std::lock_guard g(mutex_);
        menus_.push_back(std::move(menu));
        return true;
    }

    const TraySpec& spec() const { return spec_; }
    TrayImage icon() const {
        std::lock_guard g(mutex_);
        return icons_.back();
    }
    std::vector<TrayImage> icons() const {
        std::lock_guard g(mutex_);
        return icons_;
    }
    std::vector<TrayMenuEntry> menu() const {
        std::lock_guard g(mutex_);
        return menus_.back();
    }
    std::size_t menu_count() const {
        std::lock_guard g(mutex_);
        return menus_.size();
    }
    // The user chooses an item; the handler runs on the calling thread (the test's main thread).
    void choose(const std::string& id, std::uint32_t event_time = 0) const {
        if (spec_.on_menu) spec_.on_menu(id, event_time);
    }

private:
    TraySpec spec_;
    mutable std::mutex mutex_;
    std::vector<TrayImage> icons_;
    std::vector<std::vector<TrayMenuEntry>> menus_;
};

class FakeTrays final : public Trays {
public:
    base::Result<std::shared_ptr<TrayIcon>> build(TraySpec spec) override {
        if (!fail_build.empty()) return base::failure(fail_build);
        auto icon = std::make_shared<FakeTrayIcon>(std::move(spec));
        std::lock_guard g(mutex_);
        icons_[icon->id()] = icon;
        return icon;
    }
    std::shared_ptr<TrayIcon> by_id(std::string_view id) const override { return fake(id); }
    bool host_available() override {
        int check = ++host_checks;
        int appears = host_appears_at_check.load();
        return host.load() || (appears > 0 && check >= appears);
    }

    std::shared_ptr<FakeTrayIcon> fake(std::string_view id) const {
        std::lock_guard g(mutex_);
        auto it = icons_.find(std::string(id));
        return it == icons_.end() ? nullptr : it->second;
    }

    // Makes build fail with this reason.
    std::string fail_build;
    // Whether the desktop shows tray icons, and how often the program asked.
    std::atomic<bool> host{true};
    std::atomic<int> host_checks{0};
    // A tray that comes up late: present from this check on (0: never).
    std::atomic<int> host_appears_at_check{0};

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<FakeTrayIcon>> icons_;
};

// A desktop whose colour scheme the test sets.
class FakeDesktopTheme final : public DesktopTheme {
public:
    bool panel_is_dark() override {
        ++reads_;
        return dark_.load();
    }
    void set_dark(bool dark) { dark_ = dark; }
    int reads() const { return reads_.load(); }

private:
    std::atomic<bool> dark_{false};
    std::atomic<int> reads_{0};
};

}  // namespace nimbrel::platform::fake
