#pragma once
#include <mutex>

#include "platform/screens.hpp"

namespace nimbrel::platform::fake {

// Monitors, a cursor and a screen whose pixel at (x, y) is (x, y, x + y, 0) modulo 256, with the
// alpha byte left undefined as X servers do (it reads 0), so grabs show where they came from.
class FakeScreens final : public Screens {
public:
    std::optional<ScreenPoint> cursor_position() override {
        std::lock_guard g(mutex_);
        return cursor_;
    }
    std::vector<MonitorInfo> monitors() override {
        std::lock_guard g(mutex_);
        return monitors_;
    }
    std::optional<ScreenRect> virtual_screen() override {
        std::lock_guard g(mutex_);
        return virtual_;
    }
    base::Result<ScreenPixels> grab(const ScreenRect& rect) override {
        {
            std::lock_guard g(mutex_);
            grabs_.push_back(rect);
            if (!grab_error_.empty()) return base::failure(grab_error_);
        }
        ScreenPixels p;
        p.width = static_cast<std::uint32_t>(rect.width);
        p.height = static_cast<std::uint32_t>(rect.height);
        p.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
        std::size_t i = 0;
        for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
            for (std::int32_t x = rect.x; x < rect.x + rect.width; ++x) {
                p.rgba[i++] = static_cast<std::uint8_t>(x);
                p.rgba[i++] = static_cast<std::uint8_t>(y);
                p.rgba[i++] = static_cast<std::uint8_t>(x + y);
                p.rgba[i++] = 0;
            }
        }
        return p;
    }

    void release_grab_memory() override {
        std::lock_guard g(mutex_);
        ++releases_;
    }
    // How often the kept grab memory was let go.
    int releases() const {
        std::lock_guard g(mutex_);
        return releases_;
    }

    void set_cursor(std::optional<ScreenPoint> p) {
        std::lock_guard g(mutex_);
        cursor_ = p;
    }
    void set_monitors(std::vector<MonitorInfo> m) {
        std::lock_guard g(mutex_);
        monitors_ = std::move(m);
    }
    void set_virtual_screen(std::optional<ScreenRect> r) {
        std::lock_guard g(mutex_);
        virtual_ = r;
    }
    void fail_grabs(std::string error) {
        std::lock_guard g(mutex_);
        grab_error_ = std::move(error);
    }
    std::vector<ScreenRect> grabs() const {
        std::lock_guard g(mutex_);
        return grabs_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<ScreenPoint> cursor_;
    std::vector<MonitorInfo> monitors_;
    std::optional<ScreenRect> virtual_;
    std::string grab_error_;
    std::vector<ScreenRect> grabs_;
    int releases_ = 0;
};

}  // namespace nimbrel::platform::fake
