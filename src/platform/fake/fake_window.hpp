#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "framework/window.hpp"

namespace nimbrel::platform::fake {

// A window that only remembers what was asked of it.
class FakeWindow final : public framework::Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    bool show() override { return set(visible_, true); }
    bool hide() override {
        std::lock_guard g(mutex_);
        visible_ = false;
        stand_in_.reset();
        return true;
    }
    bool close() override {
        std::lock_guard g(mutex_);
        closed_ = true;
        visible_ = false;
        return true;
    }
    bool set_focus(std::uint32_t user_time) override {
        std::lock_guard g(mutex_);
        focus_times_.push_back(user_time);
        if (refused_focus_ == 0) {
            focused_ = true;
        } else if (refused_focus_ > 0) {
            --refused_focus_;
        }
        return true;
    }
    std::optional<bool> is_visible() const override {
        std::lock_guard g(mutex_);
        return visible_;
    }
    std::optional<bool> is_focused() const override {
        std::lock_guard g(mutex_);
        return focused_;
    }
    bool set_outer_position(framework::PhysicalPosition p) override {
        std::lock_guard g(mutex_);
        position_ = p;
        return true;
    }
    bool set_inner_size(framework::PhysicalSize s) override {
        std::lock_guard g(mutex_);
        size_ = s;
        return true;
    }
    std::optional<framework::PhysicalPosition> outer_position() const override {
        std::lock_guard g(mutex_);
        return position_;
    }
    std::optional<framework::PhysicalSize> inner_size() const override {
        std::lock_guard g(mutex_);
        return size_;
    }
    std::optional<double> scale_factor() const override { return 1.0; }
    bool set_fullscreen(bool on) override {
        std::lock_guard g(mutex_);
        fullscreen_ = on;
        return true;
    }
    bool set_click_through(bool on) override {
        std::lock_guard g(mutex_);
        click_through_ = on;
        return true;
    }
    bool set_visible_region(std::optional<std::vector<framework::PhysicalRect>> rects) override {
        std::lock_guard g(mutex_);
        region_ = std::move(rects);
        return true;
    }
    bool show_stand_in(const framework::StandIn& stand_in) override {
        std::lock_guard g(mutex_);
        stand_in_ = stand_in;
        stand_in_before_shown_ = !visible_;
        return true;
    }
    bool drop_stand_in() override {
        std::lock_guard g(mutex_);
        stand_in_.reset();
        return true;
    }
    // What is shown in place of the page now, and whether it was set while the window was still
    // hidden.
    std::optional<framework::StandIn> stand_in() const {
        std::lock_guard g(mutex_);
        return stand_in_;
    }
    bool stand_in_before_shown() const {
        std::lock_guard g(mutex_);
        return stand_in_before_shown_;
    }
    bool set_background_rgb(std::uint32_t rgb) override {
        std::lock_guard g(mutex_);
        background_rgb_ = rgb;
        return true;
    }
    std::optional<std::uint32_t> background_rgb() const {
        std::lock_guard g(mutex_);
        return background_rgb_;
    }
    bool fullscreen() const {
        std::lock_guard g(mutex_);
        return fullscreen_;
    }
    bool click_through() const {
        std::lock_guard g(mutex_);
        return click_through_;
    }
    std::optional<std::vector<framework::PhysicalRect>> visible_region() const {
        std::lock_guard g(mutex_);
        return region_;
    }
    std::uint64_t native_id() const override { return 0; }
    void on_window_event(std::function<void(const framework::WindowEvent&)> handler) override {
        std::lock_guard g(mutex_);
        handler_ = std::move(handler);
    }

    // Records the menu; the test plays the user with choose_menu_item / dismiss_menu. When
    // menu_error is set the menu is refused with it.
    base::Result<void> popup_menu(const std::vector<framework::MenuItem>& items, double x, double y,
                                  std::function<void(const std::string&)> on_chosen,
                                  std::function<void()> on_closed) override {
        std::lock_guard g(mutex_);
        if (menu_error) return base::failure(*menu_error);
        menu_ = OpenMenu{items, x, y, std::move(on_chosen), std::move(on_closed)};
        ++menus_shown_;
        return {};
    }
    struct OpenMenu {
        std::vector<framework::MenuItem> items;
        double x = 0;
        double y = 0;
        std::function<void(const std::string&)> on_chosen;
        std::function<void()> on_closed;
    };
    std::optional<OpenMenu> open_menu() const {
        std::lock_guard g(mutex_);
        return menu_;
    }
    int menus_shown() const {
        std::lock_guard g(mutex_);
        return menus_shown_;
    }
    // The user picks the item (empty: dismisses the menu); the menu closes as a real one does.
    void close_menu(const std::string& chosen_id = "") {
        std::optional<OpenMenu> menu;
        {
            std::lock_guard g(mutex_);
            menu.swap(menu_);
        }
        if (!menu) return;
        if (!chosen_id.empty() && menu->on_chosen) menu->on_chosen(chosen_id);
        if (menu->on_closed) menu->on_closed();
    }
    std::optional<std::string> menu_error;

    bool closed() const {
        std::lock_guard g(mutex_);
        return closed_;
    }
    // The user time of every focus request, in order.
    std::vector<std::uint32_t> focus_times() const {
        std::lock_guard g(mutex_);
        return focus_times_;
    }
    // A window manager that keeps the focus elsewhere: the next `requests` focus requests (every
    // one when negative) are recorded but change nothing.
    void refuse_focus(int requests = -1) {
        std::lock_guard g(mutex_);
        refused_focus_ = requests;
    }
    // The focus moves to or from this window without a request of the program.
    void set_focused(bool focused) {
        std::lock_guard g(mutex_);
        focused_ = focused;
    }
    void fire(framework::WindowEventKind kind) {
        std::function<void(const framework::WindowEvent&)> h;
        {
            std::lock_guard g(mutex_);
            h = handler_;
        }
        if (h) h(framework::WindowEvent{kind});
    }

    base::Result<void> on_touchpad_pinch(std::function<void(const framework::TouchpadPinch&)> handler) override {
        std::lock_guard g(mutex_);
        pinch_handler_ = std::move(handler);
        return {};
    }
    // Plays one touchpad pinch event to the handler.
    void pinch(const framework::TouchpadPinch& event) {
        std::function<void(const framework::TouchpadPinch&)> h;
        {
            std::lock_guard g(mutex_);
            h = pinch_handler_;
        }
        if (h) h(event);
    }

private:
    bool set(bool& field, bool value) {
        std::lock_guard g(mutex_);
        field = value;
        return true;
    }

    std::string label_;
    mutable std::mutex mutex_;
    bool visible_ = false;
    bool fullscreen_ = false;
    bool click_through_ = false;
    std::optional<std::vector<framework::PhysicalRect>> region_;
    std::optional<framework::StandIn> stand_in_;
    bool stand_in_before_shown_ = false;
    std::optional<std::uint32_t> background_rgb_;
    bool focused_ = false;
    std::optional<OpenMenu> menu_;
    int menus_shown_ = 0;
    bool closed_ = false;
    int refused_focus_ = 0;
    std::vector<std::uint32_t> focus_times_;
    framework::PhysicalPosition position_;
    framework::PhysicalSize size_;
    std::function<void(const framework::WindowEvent&)> handler_;
    std::function<void(const framework::TouchpadPinch&)> pinch_handler_;
};

}  // namespace nimbrel::platform::fake
