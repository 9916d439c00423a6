#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "capture/area_selection.hpp"
#include "capture/capture_frame.hpp"
#include "capture/overlay_capture.hpp"
#include "base/capture_buffer_count.hpp"
#include "base/png_codec.hpp"
#include "capture/screen_grab.hpp"
#include "capture/screenshot_data.hpp"
#include "capture/window_picker.hpp"
#include "base/base64.hpp"
#include "clipboard/clipboard_state.hpp"
#include "framework/app.hpp"
#include "framework/command_context.hpp"
#include "framework/invocation.hpp"
#include "log_capture.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_window.hpp"
#include "support/temp_dir.hpp"

namespace nimbrel::capture {
namespace {

using platform::fake::FakeWindow;

struct Answer {
    bool ok = false;
    nlohmann::json value;
};

// A picture whose pixel (x, y) is (x, y, x + y, 255), so that a crop shows where it came from.
std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h, std::uint32_t x0 = 0, std::uint32_t y0 = 0) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x0 + x);
            p[1] = static_cast<std::uint8_t>(y0 + y);
            p[2] = static_cast<std::uint8_t>(x0 + x + y0 + y);
            p[3] = 255;
        }
    }
    return px;
}

std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h) { return *base::encode_rgba_png(w, h, gradient(w, h)); }

class OverlayFixture : public ::testing::Test {
protected:
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    std::shared_ptr<ScreenshotData> data = std::make_shared<ScreenshotData>();
    std::shared_ptr<FakeWindow> overlay = std::make_shared<FakeWindow>(kOverlayLabel);
    test::TempDir home;
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    int editor_opens = 0;

    void SetUp() override {
        testing::LogCapture::instance().clear();
        fake.env->set("XDG_DATA_HOME", home.path().string());
        app->state().manage(data);
        app->state().manage(std::make_shared<ScreenshotSelection>());
        app->state().manage(std::make_shared<ScreenshotEditorOpener>(ScreenshotEditorOpener{[this](framework::App&) {
            ++editor_opens;
            return base::Result<void>();
        }}));
        app->windows().add(overlay);
        for (const char* name : {"screenshot-overlay-show", "screenshot-overlay-windows", "screenshot-overlay-clear",
                                 "capture-frame-show", "capture-frame-hide"}) {
            app->events().listen(name, [this, name](const nlohmann::json& payload) {
                std::lock_guard g(mutex);
                events.emplace_back(name, payload);
            });
        }
        fake.screens->set_monitors({platform::MonitorInfo{{0, 0, 64, 48}, {0, 0, 64, 40}, 1.0, true}});
        fake.screens->set_cursor(platform::ScreenPoint{10, 10});
    }
    void TearDown() override {
        fake.clock->on_sleep(nullptr);
    }

    std::vector<std::string> event_names() {
        std::lock_guard g(mutex);
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.first);
        return out;
    }
    void forget_events() {
        std::lock_guard g(mutex);
        events.clear();
    }

    // Records a capture file as a session does.
    std::filesystem::path record_capture(std::uint32_t w, std::uint32_t h) {
        auto saved = save_screenshot_tempfile(*fake.env, *data, png_of(w, h), std::nullopt);
        EXPECT_TRUE(saved) << saved.error();
        return saved.value_or(std::filesystem::path());
    }

    Answer call(nlohmann::json (*body)(framework::CommandContext&), nlohmann::json args) {
        Answer answer;
        framework::Invocation inv{"cmd", std::move(args), kOverlayLabel, app,
                                  framework::Reply([&](bool ok, nlohmann::json v) { answer = {ok, std::move(v)}; })};
        framework::CommandContext ctx(inv);
        try {
            inv.reply.resolve(body(ctx));
        } catch (const std::exception& e) {
            inv.reply.reject(e.what());
        }
        return answer;
    }
    Answer confirm(const std::vector<std::uint8_t>& png, std::uint32_t w, std::uint32_t h, bool open_editor = false) {
        return call(&cmd_confirm_overlay_capture, {{"data", base::base64_encode(png)},
                                                   {"width", w},
                                                   {"height", h},
                                                   {"openEditor", open_editor}});
    }
    std::optional<std::vector<std::uint8_t>> clipboard_png() {
        for (const auto& t : fake.clipboard->owner_targets()) {
            if (t.name == "image/png") return t.data;
        }
        return std::nullopt;
    }
};

TEST_F(OverlayFixture, ConfirmPutsTheReceivedPngOnTheClipboardAndEndsTheSession) {
    auto file = record_capture(64, 48);
    overlay->show();
    auto png = png_of(30, 20);
    auto before = screenshot_generation(*app).load();
    auto answer = confirm(png, 30, 20);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, nullptr);
    // The bytes the page sent, unchanged, under the type other programs paste pictures from.
    EXPECT_EQ(clipboard_png(), png);
    EXPECT_EQ(fake.clipboard->changes_published(), 1);
    // The monitor waits 500 ms before reading, then records the picture as a clip (it is not
    // counted as the program's own write).
    EXPECT_TRUE(clipboard::clipboard_state(*app).is_monitor_paused(*fake.clock));
    EXPECT_EQ(clipboard::clipboard_state(*app).self_write_count(), 0);
    // Nothing is left of the session: no record, no file, the overlay hidden and told.
    EXPECT_FALSE(*data->record.lock());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(overlay->is_visible(), false);
    EXPECT_GT(screenshot_generation(*app).load(), before);
    EXPECT_EQ(event_names(), std::vector<std::string>{"screenshot-overlay-clear"});
    EXPECT_TRUE(testing::LogCapture::instance().contains("[Screenshot] overlay confirm 30x20 open_editor:false"));
    EXPECT_EQ(editor_opens, 0);
}

TEST_F(OverlayFixture, ConfirmRefusalsLeaveTheSessionAsItWas) {
    // A forged header: 20000 x 20000 pixels is refused from the header alone.
    auto huge = png_of(2, 2);
    huge[16] = 0, huge[17] = 0, huge[18] = 0x4E, huge[19] = 0x20;
    huge[20] = 0, huge[21] = 0, huge[22] = 0x4E, huge[23] = 0x20;
    struct Case {
        const char* name;
        nlohmann::json data;
        std::uint32_t w, h;
        std::string error;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"zero width", base::base64_encode(png_of(3, 3)), 0, 3, "empty overlay confirm payload", false},
        {"empty data", "", 3, 3, "empty overlay confirm payload", false},
        {"bad base64", "abc", 3, 3, "base64 decode failed: ", false},
        {"not a picture", base::base64_encode(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}), 3, 3,
         "PNG decode failed: not a PNG image", true},
        {"size claimed wrong", base::base64_encode(png_of(300, 200)), 300, 201,
         "overlay confirm size mismatch: decoded 300x200, claimed 300x201", true},
        {"above the pixel cap", base::base64_encode(huge), 20000, 20000, "PNG decode failed: image too large: 20000x20000",
         true},
    };
    auto file = record_capture(8, 8);
    overlay->show();
    for (const auto& c : cases) {
        testing::LogCapture::instance().clear();
        auto answer = call(&cmd_confirm_overlay_capture, {{"data", c.data}, {"width", c.w}, {"height", c.h}, {"openEditor", false}});
        EXPECT_FALSE(answer.ok) << c.name;
        EXPECT_EQ(answer.value.get<std::string>().rfind(c.error, 0), 0u) << c.name << ": " << answer.value;
        EXPECT_EQ(testing::LogCapture::instance().contains("[Screenshot] confirm_overlay_capture rejected: "), c.warned)
            << c.name;
    }
    EXPECT_EQ(fake.clipboard->changes_published(), 0);
    EXPECT_TRUE(*data->record.lock());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(overlay->is_visible(), true);
    EXPECT_TRUE(event_names().empty());

    // Without a recorded capture (a newer session or a dismissal got there first).
    data->record.lock()->reset();
    auto none = confirm(png_of(3, 3), 3, 3);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.value, "No screenshot data");
}

TEST_F(OverlayFixture, ASessionSupersededDuringTheDecodeLeavesTheClipboardAlone) {
    auto file = record_capture(8, 8);
    overlay->show();
    // The hotkey is pressed again (or Escape) while the picture decodes.
    app->state().manage(std::make_shared<ConfirmDecodedHook>(
        ConfirmDecodedHook{[this] { screenshot_generation(*app).fetch_add(1); }}));
    auto answer = confirm(png_of(4, 4), 4, 4);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "No screenshot data");
    EXPECT_EQ(fake.clipboard->changes_published(), 0);
    EXPECT_TRUE(testing::LogCapture::instance().contains("[Screenshot] confirm superseded before clipboard write"));
    // The newer session owns the overlay and the file.
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(overlay->is_visible(), true);
}

TEST_F(OverlayFixture, AFailedClipboardWriteKeepsTheOverlayUnlessTheEditorOpens) {
    auto file = record_capture(8, 8);
    overlay->show();
    fake.clipboard->fail_opens(-1);
    auto plain = confirm(png_of(4, 4), 4, 4);
    EXPECT_FALSE(plain.ok);
    EXPECT_EQ(plain.value.get<std::string>().rfind("clipboard set_image failed: ", 0), 0u) << plain.value;
    EXPECT_EQ(overlay->is_visible(), true);
    EXPECT_TRUE(std::filesystem::exists(file));

    // "Edit in window" goes on to the editor with the received picture as the new file.
    auto png = png_of(5, 4);
    auto edit = confirm(png, 5, 4, true);
    ASSERT_TRUE(edit.ok) << edit.value;
    EXPECT_EQ(editor_opens, 1);
    EXPECT_EQ(overlay->is_visible(), false);
    auto record = *data->record.lock();
    ASSERT_TRUE(record);
    EXPECT_NE(record->path, file);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(test::read_file(record->path), std::string(png.begin(), png.end()));
    EXPECT_TRUE(testing::LogCapture::instance().contains("\u2014 opening editor anyway"));
}

TEST_F(OverlayFixture, CropIsClampedToTheCaptureAndHandedToTheEditor) {
    record_capture(64, 48);
    overlay->show();
    auto answer = call(&cmd_crop_screenshot_region, {{"x", 50}, {"y", 40}, {"width", 100}, {"height", 100}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(editor_opens, 1);
    EXPECT_EQ(overlay->is_visible(), false);
    auto png = clipboard_png();
    ASSERT_TRUE(png);
    auto img = base::decode_png_rgba(*png);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 14u);
    EXPECT_EQ(img->height, 8u);
    EXPECT_EQ(img->pixels, gradient(14, 8, 50, 40));
    // The editor opens the crop.
    auto record = *data->record.lock();
    ASSERT_TRUE(record);
    EXPECT_EQ(test::read_file(record->path), std::string(png->begin(), png->end()));

    // A start beyond the capture is an empty picture; the overlay is dismissed already.
    overlay->show();
    auto beyond = call(&cmd_crop_screenshot_region, {{"x", 64}, {"y", 0}, {"width", 5}, {"height", 5}});
    EXPECT_FALSE(beyond.ok);
    EXPECT_EQ(beyond.value, "Failed to encode cropped PNG");
    EXPECT_EQ(overlay->is_visible(), false);
    EXPECT_EQ(editor_opens, 1);
}

TEST_F(OverlayFixture, ASessionShowsTheOverlayOverTheCursorMonitorThenSendsTheWindows) {
    fake.screens->set_monitors({platform::MonitorInfo{{0, 0, 64, 48}, {0, 0, 64, 40}, 1.0, true},
                                platform::MonitorInfo{{64, 0, 80, 60}, {64, 0, 80, 60}, 1.0, false}});
    fake.screens->set_cursor(platform::ScreenPoint{100, 10});
    platform::WindowStack stack;
    stack.windows.push_back({0x10, 99, false, std::nullopt, {}, {60, 5, 40, 30}});
    fake.desktop_windows->set_window_stack(stack);
    start_area_selection(*app);

    EXPECT_EQ(event_names(), (std::vector<std::string>{"screenshot-overlay-show", "screenshot-overlay-windows"}));
    EXPECT_EQ(events[1].second, nlohmann::json::parse(R"([{"x":0.0,"y":5.0,"w":36.0,"h":30.0}])"));
    EXPECT_EQ(overlay->outer_position()->x, 64);
    EXPECT_EQ(overlay->inner_size()->width, 80u);
    EXPECT_EQ(overlay->inner_size()->height, 60u);
    EXPECT_TRUE(overlay->fullscreen());
    EXPECT_EQ(overlay->is_visible(), true);
    EXPECT_EQ(overlay->is_focused(), true);
    EXPECT_EQ(fake.screens->grabs().back(), (platform::ScreenRect{64, 0, 80, 60}));
    EXPECT_EQ(read_selection_screen(*app)->physical_x, 64);
    auto record = *data->record.lock();
    ASSERT_TRUE(record);
    auto bytes = test::read_file(record->path);
    auto img = base::decode_png_rgba(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 80u);
}

// The overlay opens in one change: from the moment it is on the screen it shows the frozen
// monitor under the page's veil, and its page takes over only once it has painted that session.
TEST_F(OverlayFixture, TheOverlayShowsTheFrozenMonitorDimmedUntilItsPageHasPaintedTheSession) {
    fake.screens->set_monitors({platform::MonitorInfo{{0, 0, 64, 48}, {0, 0, 64, 40}, 1.0, true},
                                platform::MonitorInfo{{64, 0, 80, 60}, {64, 0, 80, 60}, 1.0, false}});
    fake.screens->set_cursor(platform::ScreenPoint{100, 10});
    const auto buffers_before = base::CaptureBufferMark::live();
    start_area_selection(*app);
    auto frozen = overlay->stand_in();
    ASSERT_TRUE(frozen);
    EXPECT_TRUE(overlay->stand_in_before_shown()) << "the picture is taken before the window maps";
    EXPECT_EQ(overlay->is_visible(), true);
    // The monitor under the cursor, under the page's veil.
    EXPECT_EQ(frozen->screen_area, (framework::PhysicalRect{64, 0, 80, 60}));
    EXPECT_DOUBLE_EQ(frozen->veil, 0.35);
    // One grab per session: the memory kept for repeated grabs is let go at once.
    EXPECT_EQ(fake.screens->releases(), 1);

    std::uint64_t session = 0;
    {
        std::lock_guard g(mutex);
        ASSERT_EQ(events.front().first, "screenshot-overlay-show");
        session = events.front().second.at("session").get<std::uint64_t>();
    }
    EXPECT_EQ(session, screenshot_generation(*app).load());
    struct Case {
        const char* what;
        std::string label;
        std::uint64_t session;
        bool dropped;
    };
    const Case cases[] = {
        {"an older session's page", kOverlayLabel, session - 1, false},
        {"another window", "scroll-capture-overlay", session, false},
        {"the session's page", kOverlayLabel, session, true},
    };
    for (const auto& c : cases) {
        capture_overlay_painted(*app, c.label, c.session);
        EXPECT_EQ(!overlay->stand_in().has_value(), c.dropped) << c.what;
    }
    EXPECT_EQ(base::CaptureBufferMark::live(), buffers_before) << "no picture of the session is left";
}

TEST_F(OverlayFixture, APageThatNeverPaintsIsShownAfterThreeSecondsAndAClosedOverlayLetsThePictureGo) {
    start_area_selection(*app);
    ASSERT_TRUE(overlay->stand_in());
    fake.clock->advance(std::chrono::milliseconds(2900));
    fake.main_loop->drain();
    EXPECT_TRUE(overlay->stand_in());
    fake.clock->advance(std::chrono::milliseconds(200));
    fake.main_loop->drain();
    EXPECT_FALSE(overlay->stand_in());

    start_area_selection(*app);
    ASSERT_TRUE(overlay->stand_in());
    const int releases = fake.webview->memory_releases.load();
    ASSERT_TRUE(call(&cmd_close_screenshot_overlay, nlohmann::json::object()).ok);
    EXPECT_FALSE(overlay->stand_in());
    EXPECT_EQ(overlay->is_visible(), false);
    // What the session freed is asked back.
    EXPECT_EQ(fake.webview->memory_releases.load(), releases + 1);
}

TEST_F(OverlayFixture, ASecondPressWithin40msSupersedesTheFirstSession) {
    std::filesystem::path first_file;
    int nested = 0;
    fake.clock->on_sleep([&](std::chrono::milliseconds) {
        if (nested++ > 0) return;
        first_file = (*data->record.lock())->path;
        start_area_selection(*app);  // the second press, during the first session's pause
    });
    start_area_selection(*app);
    // Only the second session spoke, once each.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"screenshot-overlay-show", "screenshot-overlay-windows"}));
    EXPECT_FALSE(std::filesystem::exists(first_file));
    auto record = *data->record.lock();
    ASSERT_TRUE(record);
    EXPECT_NE(record->path, first_file);
    EXPECT_TRUE(std::filesystem::exists(record->path));
}

TEST_F(OverlayFixture, EscapeWithin40msSendsNothingOfThatSession) {
    fake.clock->on_sleep([&](std::chrono::milliseconds) {
        auto answer = call(&cmd_close_screenshot_overlay, nlohmann::json::object());
        EXPECT_TRUE(answer.ok);
    });
    start_area_selection(*app);
    EXPECT_EQ(event_names(), std::vector<std::string>{"screenshot-overlay-clear"});
    EXPECT_EQ(overlay->is_visible(), false);
    // The capture stays recorded for whatever comes next.
    EXPECT_TRUE(*data->record.lock());
}

TEST_F(OverlayFixture, AFailedGrabShowsNothing) {
    fake.screens->fail_grabs("XGetImage failed (X error 8)");
    start_area_selection(*app);
    EXPECT_TRUE(event_names().empty());
    EXPECT_EQ(overlay->is_visible(), false);
    EXPECT_FALSE(overlay->stand_in());
    EXPECT_TRUE(testing::LogCapture::instance().contains(
        "[Screenshot] capture_full_screen failed: XGetImage failed (X error 8)"));
    EXPECT_TRUE(testing::LogCapture::instance().contains("[Screenshot] area selection failed: XGetImage failed"));
}

TEST(WindowPicker, FilterTable) {
    framework::CursorScreen screen;
    screen.physical_x = 1000;
    screen.physical_y = 0;
    screen.physical_width = 800;
    screen.physical_height = 600;
    screen.scale = 1.0;
    const std::uint32_t own = 4242;
    struct Case {
        const char* name;
        platform::StackedWindow window;
        std::optional<WindowRect> expected;
    };
    auto win = [](std::uint32_t pid, platform::ScreenRect r) {
        platform::StackedWindow w;
        w.id = 1;
        w.pid = pid;
        w.bounds = r;
        w.desktop = 0;
        return w;
    };
    auto with = [](platform::StackedWindow w, auto change) {
        change(w);
        return w;
    };
    const std::vector<Case> cases = {
        {"plain", win(7, {1100, 50, 200, 100}), WindowRect{100, 50, 200, 100}},
        {"own window", win(own, {1100, 50, 200, 100}), std::nullopt},
        {"hidden", with(win(7, {1100, 50, 200, 100}), [](auto& w) { w.hidden = true; }), std::nullopt},
        {"other desktop", with(win(7, {1100, 50, 200, 100}), [](auto& w) { w.desktop = 1; }), std::nullopt},
        {"every desktop", with(win(7, {1100, 50, 200, 100}), [](auto& w) { w.desktop = 0xFFFFFFFFu; }),
         WindowRect{100, 50, 200, 100}},
        {"no desktop published", with(win(7, {1100, 50, 200, 100}), [](auto& w) { w.desktop.reset(); }),
         WindowRect{100, 50, 200, 100}},
        {"dock", with(win(7, {1000, 0, 800, 30}), [](auto& w) { w.types = {"_NET_WM_WINDOW_TYPE_DOCK"}; }),
         std::nullopt},
        {"desktop", with(win(7, {1000, 0, 800, 600}), [](auto& w) { w.types = {"_NET_WM_WINDOW_TYPE_DESKTOP"}; }),
         std::nullopt},
        {"dialog", with(win(7, {1100, 50, 200, 100}), [](auto& w) { w.types = {"_NET_WM_WINDOW_TYPE_DIALOG"}; }),
         WindowRect{100, 50, 200, 100}},
        {"partly on the left monitor", win(7, {900, 100, 300, 50}), WindowRect{0, 100, 200, 50}},
        {"9 px left after clipping", win(7, {900, 100, 109, 50}), std::nullopt},
        {"10 px left after clipping", win(7, {900, 100, 110, 50}), WindowRect{0, 100, 10, 50}},
        {"past the bottom", win(7, {1100, 595, 100, 50}), std::nullopt},
        {"another monitor", win(7, {0, 0, 500, 500}), std::nullopt},
    };
    for (const auto& c : cases) {
        platform::WindowStack stack;
        stack.current_desktop = 0;
        stack.windows = {c.window};
        auto out = pickable_windows(stack, own, screen);
        if (c.expected) {
            ASSERT_EQ(out.size(), 1u) << c.name;
            EXPECT_EQ(out[0], *c.expected) << c.name;
        } else {
            EXPECT_TRUE(out.empty()) << c.name;
        }
    }
    // Logical pixels at scale 2; a scale of 0.005 counts as 1.
    platform::WindowStack stack;
    stack.windows = {win(7, {1100, 50, 200, 100}), win(8, {1000, 0, 40, 40})};
    screen.scale = 2.0;
    EXPECT_EQ(pickable_windows(stack, own, screen),
              (std::vector<WindowRect>{{50, 25, 100, 50}, {0, 0, 20, 20}}));
    screen.scale = 0.005;
    EXPECT_EQ(pickable_windows(stack, own, screen).front(), (WindowRect{100, 50, 200, 100}));
}

TEST(CaptureFrame, TheBandLiesOutsideTheRegionAndCoversTheStroke) {
    struct Case {
        double scale;
        CaptureRegion region;
    };
    for (const auto& c : {Case{1.0, {100, 100, 400, 300}}, Case{1.5, {100, 100, 400, 300}}, Case{2.0, {0, 0, 50, 50}}}) {
        auto band = capture_frame_band(c.region, c.scale);
        ASSERT_EQ(band.size(), 4u);
        const auto& r = c.region;
        for (const auto& b : band) {
            bool overlaps = b.x < static_cast<std::int32_t>(r.x + r.w) && b.x + b.width > static_cast<std::int32_t>(r.x) &&
                            b.y < static_cast<std::int32_t>(r.y + r.h) && b.y + b.height > static_cast<std::int32_t>(r.y);
            EXPECT_FALSE(overlaps) << c.scale;
        }
        // The page strokes a 2 x scale line centred 1 x scale + the half line outside the region.
        const double outer = 3.0 * c.scale;
        EXPECT_LE(band[0].x, r.x - outer) << c.scale;
        EXPECT_LE(band[0].y, r.y - outer) << c.scale;
        EXPECT_GE(band[0].x + band[0].width, r.x + r.w + outer) << c.scale;
        EXPECT_GE(band[1].y + band[1].height, r.y + r.h + outer) << c.scale;
    }
    auto b = capture_frame_band({100, 100, 400, 300}, 1.0);
    EXPECT_EQ(b[0], (framework::PhysicalRect{97, 97, 406, 2}));
    EXPECT_EQ(b[2], (framework::PhysicalRect{97, 99, 2, 302}));
}

TEST_F(OverlayFixture, TheFrameWindowShowsOnlyItsBandAndLetsClicksThrough) {
    auto frame = std::make_shared<FakeWindow>(kCaptureFrameLabel);
    app->windows().add(frame);
    framework::CursorScreen screen;
    screen.physical_x = 1920;
    show_capture_frame(*app, screen, kRecordingFrameColor, {10, 20, 30, 40});
    EXPECT_EQ(frame->is_visible(), true);
    EXPECT_EQ(frame->is_focused(), false);
    EXPECT_TRUE(frame->click_through());
    // A monitor reported as 0 x 0 still gets a 1 x 1 window.
    EXPECT_EQ(frame->inner_size()->width, 1u);
    EXPECT_EQ(frame->outer_position()->x, 1920);
    EXPECT_EQ(frame->visible_region(), capture_frame_band({10, 20, 30, 40}, 1.0));
    ASSERT_EQ(event_names(), std::vector<std::string>{"capture-frame-show"});
    EXPECT_EQ(capture_frame_payload(kRecordingFrameColor, {10, 20, 30, 40}).dump(),
              R"({"color":"#FF3B30","x":10,"y":20,"w":30,"h":40})");
    EXPECT_EQ(events[0].second, nlohmann::json::parse(R"({"color":"#FF3B30","x":10,"y":20,"w":30,"h":40})"));
    hide_capture_frame(*app);
    EXPECT_EQ(frame->is_visible(), false);
    EXPECT_EQ(frame->visible_region(), std::vector<framework::PhysicalRect>{}) << "no band left for the next show";
    // The hide is sent even when the window is hidden already.
    hide_capture_frame(*app);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"capture-frame-show", "capture-frame-hide", "capture-frame-hide"}));
}

TEST_F(OverlayFixture, TheFrameWindowIsInItsColourBeforeItsPageDraws) {
    auto frame = std::make_shared<FakeWindow>(kCaptureFrameLabel);
    app->windows().add(frame);
    framework::CursorScreen screen;
    // Each capture's own colour, set again at every show: a recording after a scroll capture is red.
    show_capture_frame(*app, screen, kScrollCaptureFrameColor, {10, 20, 30, 40});
    EXPECT_EQ(frame->background_rgb(), 0x10B981u);
    show_capture_frame(*app, screen, kRecordingFrameColor, {10, 20, 30, 40});
    EXPECT_EQ(frame->background_rgb(), 0xFF3B30u);

    // The callers' "#RRGGBB" in either case; anything else is the recording red.
    for (const auto& [text, rgb] : std::vector<std::pair<std::string, std::uint32_t>>{
             {"#10b981", 0x10B981}, {"#000000", 0}, {"", 0xFF3B30}, {"10B981", 0xFF3B30}, {"#10B98", 0xFF3B30},
             {"#10B9811", 0xFF3B30}, {"#10G981", 0xFF3B30}, {"green", 0xFF3B30}}) {
        EXPECT_EQ(capture_frame_rgb(text), rgb) << text;
    }
}

}  // namespace
}  // namespace nimbrel::capture
