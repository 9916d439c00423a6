#include "framework/engine_observer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace nimbrel::framework {
namespace {

using ::testing::ElementsAre;

// A window whose web view hooks are recorded; `has_view` false behaves like a window without one.
class FakeWebWindow : public framework::Window {
public:
    FakeWebWindow(std::string label, bool has_view) : label_(std::move(label)), has_view_(has_view) {}
    const std::string& label() const override { return label_; }
    bool show() override { return true; }
    bool hide() override { return true; }
    bool close() override { return true; }
    bool set_focus(std::uint32_t) override { return true; }
    std::optional<bool> is_visible() const override { return false; }
    std::optional<bool> is_focused() const override { return false; }
    bool set_outer_position(framework::PhysicalPosition) override { return true; }
    bool set_inner_size(framework::PhysicalSize) override { return true; }
    std::optional<framework::PhysicalPosition> outer_position() const override { return std::nullopt; }
    std::optional<framework::PhysicalSize> inner_size() const override { return std::nullopt; }
    std::optional<double> scale_factor() const override { return 1.0; }
    std::uint64_t native_id() const override { return 0; }
    void on_window_event(std::function<void(const framework::WindowEvent&)>) override {}

    base::Result<void> on_web_process_failed(std::function<void(const framework::WebProcessFailure&)> handler) override {
        if (!has_view_) return base::failure("no web view here");
        handlers.push_back(std::move(handler));
        return {};
    }
    base::Result<void> disable_page_pinch_zoom() override {
        if (!has_view_) return base::failure("no web view here");
        pinch_zoom_disabled = true;
        return {};
    }
    void web_process_died(const std::string& name, int code) {
        for (auto& h : handlers) h({name, code});
    }

    std::vector<std::function<void(const framework::WebProcessFailure&)>> handlers;
    bool pinch_zoom_disabled = false;

private:
    std::string label_;
    bool has_view_;
};

std::vector<std::string> lines(framework::log::Level level) {
    std::vector<std::string> out;
    for (const auto& r : testing::LogCapture::instance().records()) {
        if (r.level == level) out.push_back(r.message);
    }
    return out;
}

TEST(EngineObserver, SetUpObservesTheWindowsThatExistAndEachFailureIsOneLine) {
    testing::LogCapture::instance().clear();
    framework::WindowRegistry windows;
    auto main = std::make_shared<FakeWebWindow>("main", true);
    auto controls = std::make_shared<FakeWebWindow>("recording-controls", true);
    auto hud = std::make_shared<FakeWebWindow>("translate-hud", true);
    auto plain = std::make_shared<FakeWebWindow>("capture-frame-overlay", false);
    for (auto& w : {main, controls, hud, plain}) windows.add(w);

    framework::attach_engine_observers_at_setup(windows);
    EXPECT_EQ(main->handlers.size(), 1u);
    EXPECT_EQ(controls->handlers.size(), 1u);
    EXPECT_TRUE(hud->handlers.empty()) << "translate-hud is not observed";
    EXPECT_THAT(lines(framework::log::Level::Info),
                ElementsAre("[WebKitGTKObserver] window='main' ProcessFailed handler registered",
                            "[WebKitGTKObserver] window='recording-controls' ProcessFailed handler registered"));
    EXPECT_THAT(lines(framework::log::Level::Warn),
                ElementsAre("[WebKitGTKObserver] with_webview unavailable (not a WebKitGTK view?): no web view here"));

    testing::LogCapture::instance().clear();
    main->web_process_died("WEBKIT_WEB_PROCESS_CRASHED", 0);
    EXPECT_THAT(lines(framework::log::Level::Error),
                ElementsAre("[WebKitGTKObserver] window='main' ProcessFailed kind=WEBKIT_WEB_PROCESS_CRASHED(0) "
                            "reason=None exit_code=None description=None"));
    for (const auto& r : testing::LogCapture::instance().records()) {
        EXPECT_EQ(r.target, "nimbrel_lib::webkit_observer");
    }
}

TEST(EngineTweaks, PinchZoomOffInImageWindows) {
    testing::LogCapture::instance().clear();
    FakeWebWindow preview("preview", true);
    FakeWebWindow bare("screenshot-editor", false);
    framework::apply_engine_tweaks(preview);
    framework::apply_engine_tweaks(bare);
    EXPECT_TRUE(preview.pinch_zoom_disabled);
    EXPECT_THAT(lines(framework::log::Level::Info), ElementsAre("[WebKitGTKTweaks] window='preview' page pinch zoom disabled"));
    EXPECT_THAT(lines(framework::log::Level::Warn),
                ElementsAre("[WebKitGTKTweaks] with_webview unavailable (not a WebKitGTK view?): no web view here"));
}

}  // namespace
}  // namespace nimbrel::framework
