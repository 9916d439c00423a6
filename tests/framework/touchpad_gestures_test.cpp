#include "framework/touchpad_gestures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_window.hpp"

namespace nimbrel::framework {
namespace {

using Kind = TouchpadGesture::Kind;

TouchpadGesture begin() { return {Kind::PinchBegin}; }
TouchpadGesture pinch(float s) { return {Kind::Pinch, s}; }
TouchpadGesture end() { return {Kind::PinchEnd}; }
TouchpadGesture pan(int dx, int dy) { return {Kind::Pan, 1.0F, dx, dy}; }

// One gesture's frames (content scale, translation in device pixels) and the events each sends.
struct Frame {
    float c;
    float dx;
    float dy;
    std::vector<TouchpadGesture> sent;
};

void expect_near(const std::vector<TouchpadGesture>& got, const std::vector<TouchpadGesture>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << what << " #" << i;
        EXPECT_NEAR(got[i].scale, want[i].scale, 1e-4) << what << " #" << i;
        EXPECT_EQ(got[i].dx, want[i].dx) << what << " #" << i;
        EXPECT_EQ(got[i].dy, want[i].dy) << what << " #" << i;
    }
}

TEST(GestureTranslator, TurnsFramesIntoPinchAndPanEvents) {
    struct Case {
        const char* what;
        double dpi;
        std::vector<Frame> frames;
        std::vector<TouchpadGesture> at_end;
    };
    const Case cases[] = {
        {"pinch in 10 % steps", 1.0,
         {{1.1F, 0, 0, {begin(), pinch(1.1F)}}, {1.21F, 0, 0, {pinch(1.1F)}}, {1.21F, 0, 0, {}}},
         {end()}},
        {"pure pan: integer deltas, nothing at the end", 1.0,
         {{1.0F, 10.7F, -3.2F, {pan(10, -3)}}, {1.0F, 25.0F, -3.9F, {pan(15, 0)}}, {1.0F, 25.4F, -3.1F, {}}},
         {}},
        {"pan at 150 %: 30 device pixels are 20 CSS pixels", 1.5, {{1.0F, 30.0F, 0, {pan(20, 0)}}}, {}},
        {"translation during a pinch is never a pan", 1.0,
         {{0.5F, 0, 0, {begin(), pinch(0.5F)}}, {1.0F, 40.0F, 0, {pinch(2.0F)}}, {1.0F, 80.0F, 0, {pinch(1.0F)}}},
         {end()}},
        {"a zero scale sends nothing", 1.0, {{0.0F, 5.0F, 5.0F, {}}}, {}},
    };
    for (const auto& c : cases) {
        GestureTranslator t;
        for (const auto& f : c.frames) expect_near(t.content_updated(f.c, f.dx, f.dy, c.dpi), f.sent, c.what);
        bool reset = false;
        expect_near(t.status_changed(ViewportStatus::Ready, ViewportStatus::Running, reset), c.at_end, c.what);
        EXPECT_EQ(t.phase(), GesturePhase::Idle) << c.what;
        // The next gesture starts from the identity again.
        expect_near(t.content_updated(1.1F, 0, 0, c.dpi), {begin(), pinch(1.1F)}, c.what);
    }
}

TEST(GestureTranslator, InertiaAndResetFollowTheViewportStatus) {
    GestureTranslator t;
    t.content_updated(1.0F, 5, 0, 1.0);
    bool reset = false;
    t.status_changed(ViewportStatus::Inertia, ViewportStatus::Running, reset);
    EXPECT_EQ(t.phase(), GesturePhase::PanInertia);
    t.status_changed(ViewportStatus::Running, ViewportStatus::Inertia, reset);
    EXPECT_EQ(t.phase(), GesturePhase::Idle);
    EXPECT_TRUE(t.status_changed(ViewportStatus::Ready, ViewportStatus::Running, reset).empty());
    EXPECT_TRUE(reset) << "the content moved: it goes back to the identity";
    t.status_changed(ViewportStatus::Ready, ViewportStatus::Running, reset);
    EXPECT_FALSE(reset) << "already the identity";
}

TEST(TouchpadRegion, ClaimsContactsInsideItsEdgesOnly) {
    const TouchpadZoomRegion r{10, 20, 100, 50};
    struct Case {
        TouchpadZoomRegion region;
        double x;
        double y;
        bool claimed;
    };
    const Case cases[] = {
        {r, 50, 40, true},  {r, 110, 70, true}, {r, 10, 20, true},  {r, 110.5, 70, false},
        {r, 9.9, 40, false}, {{10, 20, 0, 50}, 10, 20, false}, {{10, 20, 100, -1}, 50, 20, false},
    };
    for (const auto& c : cases) EXPECT_EQ(region_claims(c.region, c.x, c.y), c.claimed) << c.x << "," << c.y;
}

TEST(TouchpadRegion, PayloadsCarryTheirKeysAndNullForNonFiniteValues) {
    EXPECT_EQ(touchpad_gesture_payload(begin(), 1, 2).dump(), R"({"kind":"pinch-begin"})");
    EXPECT_EQ(touchpad_gesture_payload(pinch(2.0F), 3.5, 4).dump(), R"({"kind":"pinch","scale":2.0,"cx":3.5,"cy":4.0})");
    EXPECT_EQ(touchpad_gesture_payload(pinch(std::numeric_limits<float>::infinity()), std::nan(""), 4).dump(),
              R"({"kind":"pinch","scale":null,"cx":null,"cy":4.0})");
    EXPECT_EQ(touchpad_gesture_payload(pan(-3, 7), 0, 0).dump(), R"({"kind":"pan","dx":-3,"dy":7})");
    EXPECT_EQ(touchpad_gesture_payload(end(), 0, 0).dump(), R"({"kind":"pinch-end"})");
}

struct TouchpadBridge : ::testing::Test {
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    std::shared_ptr<platform::fake::FakeWindow> window = std::make_shared<platform::fake::FakeWindow>("screenshot-editor");
    std::vector<nlohmann::json> heard;
    void SetUp() override {
        app->windows().add(window);
        app->events().listen("touchpad-gesture", [this](const nlohmann::json& p) { heard.push_back(p); });
    }
};

TEST_F(TouchpadBridge, PinchesStartingInTheRegionReachThePageAsGestureEvents) {
    using Phase = framework::TouchpadPinch::Phase;
    install_touchpad_gestures(*app, *window);
    set_touchpad_zoom_region(*app, "screenshot-editor", {0, 0, 400, 300});
    window->pinch({Phase::Begin, 1.0, 0, 0, 120, 80});
    window->pinch({Phase::Update, 1.25, 0, 0, 120, 80});
    window->pinch({Phase::End, 1.25, 0, 0, 120, 80});
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0]["kind"], "pinch-begin");
    EXPECT_EQ(heard[1], (nlohmann::json{{"kind", "pinch"}, {"scale", 1.25}, {"cx", 120.0}, {"cy", 80.0}}));
    EXPECT_EQ(heard[2]["kind"], "pinch-end");

    // Outside the region, or with the text box open (empty region), the window keeps it.
    heard.clear();
    window->pinch({Phase::Begin, 1.0, 0, 0, 500, 80});
    window->pinch({Phase::Update, 2.0, 0, 0, 500, 80});
    set_touchpad_zoom_region(*app, "screenshot-editor", {0, 0, 0, 0});
    window->pinch({Phase::Begin, 1.0, 0, 0, 120, 80});
    window->pinch({Phase::Update, 2.0, 0, 0, 120, 80});
    EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace nimbrel::framework
