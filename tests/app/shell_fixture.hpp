#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/panel/main_panel.hpp"
#include "clipboard/paste.hpp"
#include "framework/app.hpp"
#include "log_capture.hpp"
#include "page_command.hpp"
#include "platform/fake/fake_platform.hpp"

namespace nimbrel::app {

// An application on the fake platform for the panel, the tray and the shell's windows: the
// panel's threads are kept for the test to run (on the virtual clock) instead of starting, the
// cursor's monitor is the test's to choose, and the events of interest are recorded.
class ShellFixture : public ::testing::Test {
protected:
    struct Spawned {
        std::string name;
        std::function<void()> body;
    };
    struct Event {
        std::string name;
        nlohmann::json payload;
    };

    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    void SetUp() override {
        testing::LogCapture::instance().clear();
        // Windows built at run time join the application's registry.
        fake.webview->attach(app, nullptr, {});
        app->state().manage<panel::PanelThreads>(std::make_shared<panel::PanelThreads>(
            panel::PanelThreads{[this](const std::string& name, std::function<void()> body) {
                std::lock_guard g(mutex_);
                spawned_.push_back(Spawned{name, std::move(body)});
            }}));
        set_screen(1.0, {0, 0, 1920, 1040});
        // The application in front before the panel: a window of process 77.
        fake.desktop_windows->add_window(kOtherApp, 77);
        fake.desktop_windows->set_foreground(kOtherApp);
        for (const char* name : {"window-will-show", "window-will-hide", "language-changed", "update-status"}) {
            app->events().listen(name, [this, name](const nlohmann::json& payload) {
                std::lock_guard g(mutex_);
                events_.push_back(Event{name, payload});
            });
        }
    }

    static constexpr platform::NativeWindow kOtherApp = 0x4200001;

    // One monitor under the cursor: its work area and scale (the monitor is 40 px taller: a panel
    // of the desktop at its bottom).
    void set_screen(double scale, platform::ScreenRect work) {
        platform::ScreenRect rect{work.x, work.y, work.width, work.height + 40};
        fake.screens->set_monitors({platform::MonitorInfo{rect, work, scale, true}});
        fake.screens->set_cursor(platform::ScreenPoint{work.x + work.width / 2, work.y + work.height / 2});
    }
    // The application remembered for a later paste, by its window.
    platform::NativeWindow remembered_window() { return clipboard::clipboard_state(*app).previous_app().window; }

    std::shared_ptr<platform::fake::FakeWindow> add_window(const std::string& label) {
        auto w = std::make_shared<platform::fake::FakeWindow>(label);
        app->windows().add(w);
        return w;
    }
    std::shared_ptr<platform::fake::FakeWindow> window(const std::string& label) {
        return std::dynamic_pointer_cast<platform::fake::FakeWindow>(app->windows().get(label));
    }

    void advance(std::chrono::milliseconds d) { fake.clock->advance(d); }
    std::uint64_t now_ms() const { return fake.clock->now_millis(); }
    panel::PanelFlags& flags() { return panel::panel_flags(*app); }

    // The names of the threads started so far; they have not run.
    std::vector<std::string> spawned_names() {
        std::lock_guard g(mutex_);
        std::vector<std::string> out;
        for (const auto& s : spawned_) out.push_back(s.name);
        return out;
    }
    // Runs the threads started so far, in order, and forgets them.
    std::vector<std::string> run_threads() {
        std::vector<Spawned> now;
        {
            std::lock_guard g(mutex_);
            now.swap(spawned_);
        }
        std::vector<std::string> names;
        for (auto& s : now) {
            names.push_back(s.name);
            s.body();
        }
        return names;
    }
    void forget_threads() {
        std::lock_guard g(mutex_);
        spawned_.clear();
    }

    // The names of the recorded events, in order; the record is emptied.
    std::vector<std::string> take_events() {
        std::lock_guard g(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_) out.push_back(e.name);
        events_.clear();
        return out;
    }
    std::vector<Event> events() {
        std::lock_guard g(mutex_);
        return events_;
    }

    // Log messages of a target, in order; the capture is emptied.
    static std::vector<std::string> take_lines(const std::string& target = "nimbrel_lib::tray") {
        std::vector<std::string> out;
        for (const auto& r : testing::LogCapture::instance().records()) {
            if (r.target == target) out.push_back(r.message);
        }
        testing::LogCapture::instance().clear();
        return out;
    }

    // Runs a page command of a window and waits for its answer.
    PageAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                    const std::string& label = "main") {
        return call_page_command(app, name, std::move(args), label);
    }

private:
    std::mutex mutex_;
    std::vector<Spawned> spawned_;
    std::vector<Event> events_;
};

}  // namespace nimbrel::app
