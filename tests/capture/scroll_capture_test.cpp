#include "capture/scroll_capture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "capture/scroll_capture_commands.hpp"
#include "capture/screenshot_data.hpp"
#include "base/base64.hpp"
#include "config/declared_windows.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/app.hpp"
#include "framework/invocation.hpp"
#include "platform/fake/fake_platform.hpp"
#include "support/result_text.hpp"

namespace nimbrel::capture {
namespace {

// A noisy tall page with text-like rows, as the stitching tests use.
std::vector<std::uint8_t> tall_page(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    std::mt19937 rng(11);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        std::size_t y = i / 4 / w;
        if (y % 5 == 0) {
            px[i] = px[i + 1] = px[i + 2] = rng() % 10 < 3 ? 20 : 250;
        } else {
            px[i] = static_cast<std::uint8_t>(rng());
            px[i + 1] = static_cast<std::uint8_t>(rng());
            px[i + 2] = static_cast<std::uint8_t>(rng());
        }
        px[i + 3] = 255;
    }
    return px;
}

// A monitor showing a tall page in full, scrolled by the wheel: the n-th grab sees the page at
// the n-th offset of the script (the last one once the script has run out), so the virtual clock
// and the grabs stay in step without real time.
class ScrollingScreen final : public platform::Screens {
public:
    ScrollingScreen(std::uint32_t w, std::uint32_t h, platform::ScreenRect monitor)
        : width_(w), height_(h), page_(tall_page(w, h)), monitor_(monitor) {}

    std::optional<platform::ScreenPoint> cursor_position() override { return platform::ScreenPoint{monitor_.x + 5, monitor_.y + 5}; }
    std::vector<platform::MonitorInfo> monitors() override { return {{monitor_, monitor_, 1.0, true}}; }
    std::optional<platform::ScreenRect> virtual_screen() override { return monitor_; }
    base::Result<platform::ScreenPixels> grab(const platform::ScreenRect& rect) override {
        std::unique_lock g(mutex_);
        released_.wait(g, [&] { return !hold_after_ || grabs_.size() < *hold_after_; });
        grabs_.push_back(rect);
        if (!fail_.empty()) return base::failure(fail_);
        std::uint32_t offset = script_.empty() ? 0 : script_[std::min(next_++, script_.size() - 1)];
        platform::ScreenPixels p;
        p.width = static_cast<std::uint32_t>(rect.width);
        p.height = static_cast<std::uint32_t>(rect.height);
        p.rgba.resize(std::size_t{p.width} * p.height * 4);
        for (std::uint32_t r = 0; r < p.height; ++r) {
            std::size_t page_row = offset + static_cast<std::uint32_t>(rect.y - monitor_.y) + r;
            std::size_t col = static_cast<std::uint32_t>(rect.x - monitor_.x);
            if (page_row >= height_) continue;
            std::memcpy(&p.rgba[std::size_t{r} * p.width * 4], &page_[(page_row * width_ + col) * 4], std::size_t{p.width} * 4);
        }
        for (std::size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 0;  // as X servers leave it
        return p;
    }

    void wheel_script(std::vector<std::uint32_t> offsets) {
        std::lock_guard g(mutex_);
        script_ = std::move(offsets);
        next_ = 0;
    }
    // Grabs after the first `count` wait for release(): the capture is still running whenever
    // the test's own thread gets to act, however the machine schedules the two.
    void hold_after(std::size_t count) {
        std::lock_guard g(mutex_);
        hold_after_ = count;
    }
    void release() {
        {
            std::lock_guard g(mutex_);
            hold_after_.reset();
        }
        released_.notify_all();
    }
    void fail(std::string e) {
        std::lock_guard g(mutex_);
        fail_ = std::move(e);
    }
    std::vector<platform::ScreenRect> grabs() const {
        std::lock_guard g(mutex_);
        return grabs_;
    }
    std::vector<std::uint8_t> page_rows(std::uint32_t from, std::uint32_t to, std::uint32_t x, std::uint32_t w) const {
        std::vector<std::uint8_t> out;
        for (std::uint32_t r = from; r < to; ++r) {
            auto* row = &page_[(std::size_t{r} * width_ + x) * 4];
            out.insert(out.end(), row, row + std::size_t{w} * 4);
        }
        return out;
    }

private:
    std::uint32_t width_, height_;
    std::vector<std::uint8_t> page_;
    platform::ScreenRect monitor_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::optional<std::size_t> hold_after_;
    std::vector<std::uint32_t> script_;
    std::size_t next_ = 0;
    std::string fail_;
    std::vector<platform::ScreenRect> grabs_;
};

struct Session {
    platform::fake::FakePlatform fake;
    std::shared_ptr<ScrollingScreen> screen;
    std::shared_ptr<framework::App> app;
    std::shared_ptr<ScrollCaptureState> state = std::make_shared<ScrollCaptureState>();
    std::filesystem::path home;
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<platform::ScreenRect> frames_shown;
    int frames_hidden = 0;
    int editors_opened = 0;

    explicit Session(platform::ScreenRect monitor = {0, 0, 400, 300}, std::uint32_t page_height = 3000) {
        screen = std::make_shared<ScrollingScreen>(static_cast<std::uint32_t>(monitor.width), page_height, monitor);
        auto p = fake.platform();
        p.screens = screen;
        app = std::make_shared<framework::App>(p);
        fake.webview->attach(app, nullptr, {});
        home = std::filesystem::temp_directory_path() / ("nimbrel-scroll-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(counter++));
        std::filesystem::create_directories(home);
        fake.env->set("XDG_DATA_HOME", home.string());
        app->state().manage(state);
        app->state().manage(std::make_shared<ScreenshotData>());
        state->hooks.show_frame = [this](framework::App&, const framework::CursorScreen&, const std::string& colour,
                                         const platform::ScreenRect& r) {
            std::lock_guard g(mutex);
            EXPECT_EQ(colour, "#10B981");
            frames_shown.push_back(r);
        };
        state->hooks.hide_frame = [this](framework::App&) {
            std::lock_guard g(mutex);
            ++frames_hidden;
        };
        state->hooks.open_editor = [this](framework::App&) -> base::Result<void> {
            std::lock_guard g(mutex);
            ++editors_opened;
            return {};
        };
        for (const char* e : {kScrollProgressEvent, kScrollTooFastEvent, kScrollAutoStopEvent}) {
            app->events().listen(e, [this, e](const nlohmann::json&) {
                std::lock_guard g(mutex);
                events.emplace_back(e);
            });
        }
        framework::CursorScreen cs;
        cs.width = monitor.width;
        cs.height = monitor.height;
        cs.physical_x = monitor.x;
        cs.physical_y = monitor.y;
        cs.physical_width = monitor.width;
        cs.physical_height = monitor.height;
        state->session.lock()->selection_screen = cs;
    }
    ~Session() {
        app->blocking_pool().wait_idle();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::size_t count(const std::string& e) {
        std::lock_guard g(mutex);
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), e));
    }
    std::optional<std::string> begin(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
        return nimbrel::test::error_of(begin_scroll_capture_session(*app, *state, nullptr, x, y, w, h));
    }
    base::RgbaImage result() {
        std::filesystem::path path;
        {
            auto record = app->state().try_get<ScreenshotData>()->record.lock();
            EXPECT_TRUE(record->has_value());
            if (*record) path = (*record)->path;
        }
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return *base::decode_png_rgba(bytes);
    }
    static inline int counter = 0;
};

bool controls_closed(Session& t) {
    auto w = std::dynamic_pointer_cast<platform::fake::FakeWindow>(t.app->windows().get(kScrollControlsLabel));
    return w && w->closed();
}

TEST(ScrollCaptureSession, NobodyScrollsStopsAfterTwentyFiveStillGrabsWithOneFrame) {
    Session t;
    t.screen->wheel_script({0});
    auto t0 = t.fake.clock->steady_now();
    ASSERT_EQ(t.begin(10, 20, 300, 200), std::nullopt);
    t.app->blocking_pool().wait_idle();
    EXPECT_EQ(t.screen->grabs().size(), 26U) << "the first grab, then 25 unchanged ones";
    EXPECT_EQ(t.count(kScrollAutoStopEvent), 1U);
    EXPECT_EQ(t.count(kScrollProgressEvent), 1U);
    EXPECT_FALSE(scroll_capture_active(*t.state));
    // 500 ms for the overlay to go, then a grab every 250 ms; the elapsed time counts from the
    // session's start, after the overlay went.
    EXPECT_EQ(t.fake.clock->steady_now() - t0, std::chrono::milliseconds(500 + 26 * 250));
    auto status = scroll_capture_status(*t.state, *t.fake.clock);
    EXPECT_EQ(status.dump(),
              R"({"is_capturing":false,"frame_count":1,"total_height":200,"width":300,"elapsed_secs":6,"scroll_direction":"unknown"})");

    ASSERT_EQ(nimbrel::test::error_of(finish_scroll_capture(*t.app, *t.state)), std::nullopt);
    EXPECT_EQ(t.editors_opened, 1);
    auto img = t.result();
    EXPECT_EQ(img.width, 300U);
    EXPECT_EQ(img.height, 200U);
    EXPECT_EQ(img.pixels, t.screen->page_rows(20, 220, 10, 300));
}

TEST(ScrollCaptureSession, ScrolledPageComesOutWholeAndTheMonitorOriginMovesOnlyTheGrab) {
    Session t({1920, 100, 400, 300});
    std::vector<std::uint32_t> script;
    for (std::uint32_t o = 0; o <= 900; o += 45) script.push_back(o);
    t.screen->wheel_script(script);
    ASSERT_EQ(t.begin(30, 40, 320, 180), std::nullopt);
    t.app->blocking_pool().wait_idle();
    for (const auto& g : t.screen->grabs()) {
        EXPECT_EQ(g, (platform::ScreenRect{1950, 140, 320, 180}));
    }
    ASSERT_EQ(t.frames_shown.size(), 1U);
    EXPECT_EQ(t.frames_shown[0], (platform::ScreenRect{30, 40, 320, 180})) << "the frame gets the monitor's coordinates";
    EXPECT_EQ(t.count(kScrollAutoStopEvent), 1U);
    EXPECT_EQ(t.count(kScrollTooFastEvent), 0U);
    auto status = scroll_capture_status(*t.state, *t.fake.clock);
    EXPECT_EQ(status["scroll_direction"], "down");
    EXPECT_EQ(status["total_height"], 1080);

    auto preview = scroll_capture_preview(*t.state);
    ASSERT_TRUE(preview.has_value()) << preview.error();
    auto thumb = base::decode_png_rgba(base::base64_decode(*preview));
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->width, 200U);
    EXPECT_EQ(thumb->height, 675U);

    ASSERT_EQ(nimbrel::test::error_of(finish_scroll_capture(*t.app, *t.state)), std::nullopt);
    auto img = t.result();
    EXPECT_EQ(img.height, 1080U);
    EXPECT_TRUE(img.pixels == t.screen->page_rows(40, 40 + 1080, 30, 320));
    EXPECT_TRUE(controls_closed(t));
    EXPECT_EQ(t.frames_hidden, 1);
    EXPECT_EQ(nimbrel::test::error_of(scroll_capture_preview(*t.state)), "No stitched image yet");
}

TEST(ScrollCaptureSession, AFirstGrabFromBeforeTheWindowRedrewIsDropped) {
    // The first grab still shows something else (the window had not drawn itself again after the
    // selection overlay went); from the second on, the page scrolls.
    Session t;
    std::vector<std::uint32_t> script = {2500};
    for (std::uint32_t o = 0; o <= 450; o += 45) script.push_back(o);
    t.screen->wheel_script(script);
    ASSERT_EQ(t.begin(30, 40, 320, 180), std::nullopt);
    t.app->blocking_pool().wait_idle();
    EXPECT_EQ(t.count(kScrollTooFastEvent), 0U);
    ASSERT_EQ(nimbrel::test::error_of(finish_scroll_capture(*t.app, *t.state)), std::nullopt);
    auto img = t.result();
    EXPECT_EQ(img.height, 180U + 450U);
    EXPECT_TRUE(img.pixels == t.screen->page_rows(40, 40 + 180 + 450, 30, 320)) << "the page alone, from its first view";
}

TEST(ScrollCaptureSession, AScrollFasterThanTheGrabsFromTheStartIsStillReported) {
    // Each grab a whole screen further: only the first two are ever taken for stale first grabs.
    Session t;
    t.screen->wheel_script({0, 400, 800, 1200, 1600, 2000, 2400});
    ASSERT_EQ(t.begin(30, 40, 320, 180), std::nullopt);
    t.app->blocking_pool().wait_idle();
    EXPECT_GE(t.count(kScrollTooFastEvent), 1U);
}

TEST(ScrollCaptureSession, BeginWhileRunningEndsTheOldTask) {
    Session t;
    std::vector<std::uint32_t> script;
    for (std::uint32_t o = 0; o < 2000; o += 30) script.push_back(o);
    t.screen->wheel_script(script);
    ASSERT_EQ(t.begin(0, 0, 400, 200), std::nullopt);
    auto first = t.state->session.lock()->cancel_tx;
    ASSERT_EQ(t.begin(0, 0, 400, 100), std::nullopt);
    EXPECT_TRUE(first->ended());
    auto second = t.state->session.lock()->cancel_tx;
    EXPECT_NE(first, second);
    EXPECT_FALSE(second->ended());
    EXPECT_EQ(t.fake.webview->built_specs().size(), 2U) << "the controls window is rebuilt";
    ASSERT_EQ(nimbrel::test::error_of(cancel_scroll_capture(*t.app, *t.state)), std::nullopt);
    t.app->blocking_pool().wait_idle();
    EXPECT_TRUE(second->ended());
    EXPECT_EQ(nimbrel::test::error_of(scroll_capture_preview(*t.state)), "No stitched image yet") << "cancel keeps nothing";
    EXPECT_TRUE(controls_closed(t));
}

TEST(ScrollCaptureSession, StopBeforeAnyFrameAndFailedGrabs) {
    Session t;
    t.screen->fail("grab refused");
    ASSERT_EQ(t.begin(0, 0, 100, 100), std::nullopt);
    EXPECT_EQ(nimbrel::test::error_of(finish_scroll_capture(*t.app, *t.state)), "No captured frames");
    t.app->blocking_pool().wait_idle();
    EXPECT_TRUE(controls_closed(t));
    EXPECT_EQ(t.frames_hidden, 1);
    EXPECT_EQ(t.editors_opened, 0);
    EXPECT_FALSE(scroll_capture_active(*t.state));
}

TEST(ScrollCaptureSession, FailedControlsWindowLeavesNothingRunning) {
    Session t;
    t.fake.webview->fail_creation = "no display";
    EXPECT_EQ(t.begin(0, 0, 100, 100), "no display");
    EXPECT_FALSE(scroll_capture_active(*t.state)) << "the next hotkey press must start a new capture";
    EXPECT_FALSE(t.state->session.lock()->cancel_tx);
    EXPECT_FALSE(scroll_capture_status(*t.state, *t.fake.clock)["is_capturing"].get<bool>());
    t.app->blocking_pool().wait_idle();
    EXPECT_TRUE(t.screen->grabs().empty());
}

TEST(ScrollCaptureSession, PollsDoNotWaitForAFrameBeingProcessed) {
    Session t;
    t.screen->wheel_script({0});
    ASSERT_EQ(t.begin(0, 0, 200, 100), std::nullopt);
    t.app->blocking_pool().wait_idle();
    auto held = t.state->session.lock();  // as the task holds it while it re-localises a frame
    auto answer = std::async(std::launch::async, [&] {
        return std::make_pair(scroll_capture_status(*t.state, *t.fake.clock), scroll_capture_preview(*t.state));
    });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto [status, preview] = answer.get();
    EXPECT_EQ(status["frame_count"], 1);
    EXPECT_TRUE(preview.has_value());
}

std::shared_ptr<platform::fake::FakeWindow> overlay_of(Session& t) {
    return std::dynamic_pointer_cast<platform::fake::FakeWindow>(t.app->windows().get(kScrollOverlayLabel));
}

TEST(ScrollSelection, FreezesTheMonitorUnderTheCursorIntoAFreshOverlay) {
    Session t({1920, 100, 400, 300});
    t.state->session.lock()->selection_screen.reset();
    // An overlay left open by an earlier press is closed and built again.
    config::StaticWindowSpec stale;
    stale.label = kScrollOverlayLabel;
    auto old = std::dynamic_pointer_cast<platform::fake::FakeWindow>(t.fake.webview->build_window(stale));
    ASSERT_EQ(nimbrel::test::error_of(start_scroll_selection(*t.app)), std::nullopt);
    EXPECT_TRUE(old->closed());
    auto overlay = overlay_of(t);
    ASSERT_TRUE(overlay);
    ASSERT_NE(overlay, old);
    auto spec = t.fake.webview->built_specs().back();
    EXPECT_EQ(spec.url, "/scroll-capture-overlay.html");
    EXPECT_FALSE(spec.visible);
    EXPECT_FALSE(spec.decorations);
    EXPECT_FALSE(spec.resizable);
    ASSERT_TRUE(overlay->outer_position() && overlay->inner_size());
    EXPECT_EQ(std::make_pair(overlay->outer_position()->x, overlay->outer_position()->y), std::make_pair(1920, 100));
    EXPECT_EQ(std::make_pair(overlay->inner_size()->width, overlay->inner_size()->height), std::make_pair(400U, 300U));
    EXPECT_TRUE(overlay->fullscreen());
    EXPECT_EQ(overlay->is_visible(), true);
    EXPECT_EQ(overlay->is_focused(), true);
    // The monitor is remembered for the session's origin, and its picture is the screenshot file.
    auto screen = t.state->session.lock()->selection_screen;
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->physical_x, 1920);
    EXPECT_EQ(t.screen->grabs().back(), (platform::ScreenRect{1920, 100, 400, 300}));
    auto frozen = t.result();
    EXPECT_EQ(frozen.width, 400U);
    EXPECT_EQ(frozen.height, 300U);
    EXPECT_EQ(frozen.pixels, t.screen->page_rows(0, 300, 0, 400));
}

TEST(ScrollSelection, AFailedGrabOrWindowBuildsNoOverlay) {
    Session t;
    t.screen->fail("no X server");
    EXPECT_EQ(nimbrel::test::error_of(start_scroll_selection(*t.app)), "no X server");
    EXPECT_FALSE(overlay_of(t));
    t.screen->fail("");
    t.fake.webview->fail_creation = "out of windows";
    EXPECT_EQ(nimbrel::test::error_of(start_scroll_selection(*t.app)), "out of windows");
    EXPECT_FALSE(overlay_of(t));
}

TEST(ScrollCaptureHotkey, StopsARunningCaptureElseStartsASelection) {
    Session t;
    std::vector<std::uint32_t> script;
    for (std::uint32_t o = 0; o <= 300; o += 40) script.push_back(o);
    t.screen->wheel_script(script);
    t.screen->hold_after(4);
    struct Release {
        ScrollingScreen& screen;
        ~Release() { screen.release(); }
    } release{*t.screen};
    toggle_scroll_capture_from_hotkey(*t.app);
    ASSERT_TRUE(overlay_of(t)) << "idle: a press opens the selection";
    EXPECT_EQ(t.editors_opened, 0);

    ASSERT_EQ(t.begin(0, 0, 400, 150), std::nullopt);
    EXPECT_TRUE(overlay_of(t)->closed()) << "beginning closes the selection";
    // Let some frames in, then press again: the capture ends and the editor opens.
    while (t.count(kScrollProgressEvent) < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto built = t.fake.webview->built_specs().size();
    toggle_scroll_capture_from_hotkey(*t.app);
    EXPECT_FALSE(scroll_capture_active(*t.state));
    EXPECT_EQ(t.editors_opened, 1);
    EXPECT_GT(t.result().height, 150U);
    EXPECT_EQ(t.fake.webview->built_specs().size(), built) << "stopping builds no new selection";
    EXPECT_TRUE(controls_closed(t));
}

TEST(ScrollCapturePreview, SizesAndSampling) {
    struct Case {
        std::uint32_t w, h, out_w, out_h;
    };
    for (auto c : {Case{1000, 5000, 200, 1000}, Case{150, 40, 150, 40}, Case{200, 1, 200, 1}, Case{4000, 10, 200, 1}}) {
        std::vector<std::uint8_t> canvas(std::size_t{c.w} * c.h * 4);
        for (std::size_t i = 0; i < canvas.size(); ++i) canvas[i] = static_cast<std::uint8_t>(i / 4 % 251);
        auto img = render_scroll_preview(canvas, c.w, c.h);
        EXPECT_EQ(img.width, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(img.height, c.out_h) << c.w << "x" << c.h;
        // Pixel (x, y) of the thumbnail is canvas pixel (x / f, y / f).
        double f = std::min(200.0 / c.w, 1.0);
        std::uint32_t x = img.width - 1, y = img.height - 1;
        std::size_t src = (static_cast<std::size_t>(y / f) * c.w + static_cast<std::size_t>(x / f)) * 4;
        EXPECT_EQ(img.pixels[(std::size_t{y} * img.width + x) * 4], canvas[src]);
    }
    // A canvas shorter than its size says: the missing pixels are opaque black.
    auto img = render_scroll_preview(std::vector<std::uint8_t>(8, 7), 2, 2);
    EXPECT_EQ(img.pixels, (std::vector<std::uint8_t>{7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(ScrollCaptureControls, PanelStaysOffTheCapturedRectangle) {
    framework::CursorScreen s;
    s.scale = 1.0;
    s.physical_x = 1920;
    s.physical_y = 0;
    s.physical_width = 1920;
    s.physical_height = 1080;
    struct Case {
        platform::ScreenRect selection;
        platform::ScreenRect expected;  // relative to the monitor
    };
    for (auto c : {
             Case{{100, 400, 800, 500}, {810, 60, 300, 140}},     // the usual spot is free
             Case{{600, 0, 800, 500}, {810, 530, 300, 140}},      // below the rectangle
             Case{{600, 190, 800, 890}, {810, 20, 300, 140}},     // above it
             Case{{0, 0, 1000, 1080}, {1030, 60, 300, 140}},      // to its right
             Case{{900, 0, 1020, 1080}, {570, 60, 300, 140}},     // to its left
             Case{{0, 600, 1920, 480}, {810, 60, 300, 140}},      // a lower band: the usual spot
             Case{{0, 0, 1920, 300}, {810, 330, 300, 140}},       // an upper band: below it
             // Covering everything: the usual spot, where it is a still band the stitcher keeps once.
             Case{{0, 0, 1920, 1080}, {810, 60, 300, 140}},
         }) {
        auto r = place_scroll_controls(s, c.selection);
        EXPECT_EQ(r, (platform::ScreenRect{c.expected.x + 1920, c.expected.y, 300, 140}))
            << c.selection.x << "," << c.selection.y << " " << c.selection.width << "x" << c.selection.height;
    }
    s.scale = 2.0;
    auto r = place_scroll_controls(s, {0, 500, 10, 10});
    EXPECT_EQ(r, (platform::ScreenRect{1920 + 660, 120, 600, 280}));
}

TEST(ScrollCaptureCommands, ArgumentsAndTheStatusKeyOrder) {
    Session t;
    t.app->state().manage(std::make_shared<diagnostics::Tracker>());
    auto run = [&](framework::CommandEntry entry, nlohmann::json args) {
        std::pair<bool, std::string> out;
        framework::Invocation inv{"cmd", std::move(args), "scroll-capture-controls", t.app,
                                  framework::Reply::with_text_sender([&](bool ok, std::string text) { out = {ok, text}; })};
        entry(inv);
        return out;
    };
    auto status = run(&framework::command_entry<&cmd_get_scroll_capture_status>, nlohmann::json::object());
    EXPECT_TRUE(status.first);
    EXPECT_EQ(status.second,
              R"({"is_capturing":false,"frame_count":0,"total_height":0,"width":0,"elapsed_secs":0,"scroll_direction":"unknown"})");
    auto preview = run(&framework::command_entry<&cmd_get_scroll_capture_preview>, nlohmann::json::object());
    EXPECT_FALSE(preview.first);
    EXPECT_EQ(preview.second, "\"No stitched image yet\"");
    auto bad = run(&framework::command_entry<&cmd_begin_scroll_capture>, {{"x", -1}, {"y", 0}, {"width", 1}, {"height", 1}});
    EXPECT_FALSE(bad.first);
    EXPECT_NE(bad.second.find("invalid args `x` for command `cmd`"), std::string::npos) << bad.second;
    t.screen->wheel_script({0});
    auto ok = run(&framework::command_entry<&cmd_begin_scroll_capture>, {{"x", 0}, {"y", 0}, {"width", 50}, {"height", 40}});
    EXPECT_EQ(ok, (std::pair<bool, std::string>{true, "null"}));
    auto cancel = run(&framework::command_entry<&cmd_cancel_scroll_capture>, nlohmann::json::object());
    EXPECT_TRUE(cancel.first);
    config::StaticWindowSpec overlay;
    overlay.label = kScrollOverlayLabel;
    t.fake.webview->build_window(overlay);
    EXPECT_TRUE(run(&framework::command_entry<&cmd_close_scroll_capture_overlay>, nlohmann::json::object()).first);
}

}  // namespace
}  // namespace nimbrel::capture
