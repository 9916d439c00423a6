#include "app/panel/preview_window.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/panel/main_panel.hpp"
#include "capture/recording/recording_stream.hpp"
#include "clipboard/clip_store.hpp"
#include "diagnostics/tracker.hpp"
#include "diagnostics/usage_event.hpp"
#include "platform/fake/fake_window.hpp"
#include "clipboard/store_test_support.hpp"

namespace nimbrel::clipboard {
namespace {

struct SeenTracker final : diagnostics::UsageTracker {
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    bool enqueue(diagnostics::UsageEvent e) override {
        std::lock_guard g(mutex);
        events.emplace_back(e.name, e.properties);
        return true;
    }
};

framework::CursorScreen screen_at(double scale, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    framework::CursorScreen s;
    s.scale = scale;
    s.work_x = x;
    s.work_y = y;
    s.work_width = w;
    s.work_height = h;
    return s;
}

TEST(PreviewPlacement, SitsCentredAboveThePanelOnTheCursorsWorkArea) {
    struct Case {
        const char* what;
        framework::CursorScreen screen;
        app::panel::PreviewPlacement expected;
    };
    const Case cases[] = {
        {"scale 1", screen_at(1.0, 0, 0, 1920, 1040), {600, 288, 720, 480}},
        // y would be -88: raised to the top margin of 6.
        {"scale 1.5", screen_at(1.5, 0, 0, 1920, 1040), {420, 6, 1080, 720}},
        {"second monitor", screen_at(1.0, 1920, 0, 1920, 1040), {2520, 288, 720, 480}},
        {"work area below a top bar", screen_at(1.0, 0, 30, 1920, 1010), {600, 288, 720, 480}},
    };
    for (const auto& c : cases) EXPECT_EQ(app::panel::preview_placement(c.screen), c.expected) << c.what;
}

struct PreviewCommands : ::testing::Test {
    test::TestApp t;
    test::TempDir data;
    std::shared_ptr<DbState> db;
    std::shared_ptr<SeenTracker> tracker = std::make_shared<SeenTracker>();
    std::shared_ptr<platform::fake::FakeWindow> main = std::make_shared<platform::fake::FakeWindow>("main");
    std::vector<std::pair<std::string, std::function<void()>>> spawned;
    std::mutex mutex;
    int hides = 0;

    void SetUp() override {
        t.fake.env->set("XDG_DATA_HOME", data.path().string());
        db = std::make_shared<DbState>(open_database(data / "nimbrel.db", t.fake.clock), t.fake.clock);
        t.app->state().manage(db);
        auto slot = std::make_shared<diagnostics::Tracker>();
        *slot->slot.lock() = tracker;
        t.app->state().manage(slot);
        app::panel::setup_preview(*t.app);
        t.fake.webview->attach(t.app, nullptr, {});
        t.app->windows().add(main);
        t.app->state().manage<app::panel::PanelThreads>(std::make_shared<app::panel::PanelThreads>(
            app::panel::PanelThreads{[this](const std::string& name, std::function<void()> body) {
                std::lock_guard g(mutex);
                spawned.emplace_back(name, std::move(body));
            }}));
        t.fake.screens->set_monitors({platform::MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}});
        t.fake.screens->set_cursor(platform::ScreenPoint{960, 500});
        t.app->events().listen("window-will-hide", [this](const nlohmann::json&) { ++hides; });
    }
    std::int64_t add(ClipContent::Text text) {
        return insert_clip(*db, new_clip_record({std::move(text), {}}, std::string("gedit"))).id;
    }
    std::shared_ptr<platform::fake::FakeWindow> preview() {
        return std::dynamic_pointer_cast<platform::fake::FakeWindow>(t.app->windows().get("preview"));
    }
    // Runs (and forgets) the threads of the name started so far.
    int run_spawned(const std::string& name) {
        std::vector<std::function<void()>> bodies;
        {
            std::lock_guard g(mutex);
            for (auto it = spawned.begin(); it != spawned.end();) {
                if (it->first == name) {
                    bodies.push_back(std::move(it->second));
                    it = spawned.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& b : bodies) b();
        return static_cast<int>(bodies.size());
    }
};

TEST_F(PreviewCommands, NothingOpensWhileThePanelIsHidden) {
    auto id = add({"hello"});
    auto r = t.call("open_preview_window", {{"id", id}});
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    EXPECT_TRUE(t.fake.webview->built_specs().empty());
    EXPECT_FALSE(app::panel::panel_flags(*t.app).blur_paused.load());
    auto clip = t.call("get_preview_clip");
    EXPECT_FALSE(clip.ok);
    EXPECT_EQ(clip.value, "No preview data");
}

TEST_F(PreviewCommands, OpensTheWholeClipAbovePanelPausesBlurAndTracksTheType) {
    main->show();
    // Longer than a card's bounded text: the preview edits and saves the whole of it.
    std::string text(6000, 'a');
    text += "\nend";
    auto id = add({text});
    auto r = t.call("open_preview_window", {{"id", id}});
    ASSERT_TRUE(r.ok) << r.value;
    auto specs = t.fake.webview->built_specs();
    ASSERT_EQ(specs.size(), 1u);
    EXPECT_EQ(specs[0].label, "preview");
    EXPECT_EQ(specs[0].url, "/preview.html");
    EXPECT_EQ(specs[0].title, "Preview");
    EXPECT_EQ(specs[0].width, 720);
    EXPECT_EQ(specs[0].height, 480);
    auto w = preview();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->outer_position()->x, 600);
    EXPECT_EQ(w->outer_position()->y, 288);
    EXPECT_EQ(w->inner_size()->width, 720u);
    EXPECT_TRUE(w->is_focused().value_or(false));
    EXPECT_TRUE(app::panel::panel_flags(*t.app).blur_paused.load());

    auto clip = t.call("get_preview_clip");
    ASSERT_TRUE(clip.ok);
    EXPECT_EQ(clip.value["text_content"], text);
    EXPECT_EQ(clip.value["content_type"], "text");
    EXPECT_EQ(clip.value["source_app"], "gedit");
    EXPECT_EQ(clip.value.size(), 9u);
    {
        std::lock_guard g(tracker->mutex);
        ASSERT_EQ(tracker->events.size(), 1u);
        EXPECT_EQ(tracker->events[0].first, "preview_opened");
        EXPECT_EQ(tracker->events[0].second, (nlohmann::json{{"content_type", "text"}}));
    }

    // 300 ms later the pause ends and the grace period starts.
    auto before = t.fake.clock->now_millis();
    EXPECT_EQ(run_spawned("preview-unpause"), 1);
    EXPECT_FALSE(app::panel::panel_flags(*t.app).blur_paused.load());
    EXPECT_GE(app::panel::panel_flags(*t.app).last_dialog_close_ms.load(), before + 300);
}

TEST_F(PreviewCommands, UnknownClipRejectsWithoutTouchingTheBlurPause) {
    main->show();
    auto r = t.call("open_preview_window", {{"id", 999}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "Clip not found");
    EXPECT_FALSE(app::panel::panel_flags(*t.app).blur_paused.load());
    EXPECT_TRUE(t.fake.webview->built_specs().empty());
}

TEST_F(PreviewCommands, ASecondOpenReplacesTheWindowAndTheClip) {
    main->show();
    auto a = add({"clip a"});
    auto b = add({"clip b"});
    ASSERT_TRUE(t.call("open_preview_window", {{"id", a}}).ok);
    auto first = preview();
    ASSERT_TRUE(t.call("open_preview_window", {{"id", b}}).ok);
    EXPECT_TRUE(first->closed());
    EXPECT_EQ(t.fake.webview->built_specs().size(), 2u);
    EXPECT_EQ(t.call("get_preview_clip").value["text_content"], "clip b");
}

TEST_F(PreviewCommands, AFocusLossHidesThePanelOnlyAfterThePauseAndOutsideOwnWindows) {
    main->show();
    ASSERT_TRUE(t.call("open_preview_window", {{"id", add({"x"})}}).ok);
    auto w = preview();
    // The preview's own focus went elsewhere within the first 300 ms: the pause holds.
    w->fire(framework::WindowEventKind::FocusLost);
    EXPECT_EQ(run_spawned("preview-blur"), 1);
    EXPECT_EQ(hides, 0);

    run_spawned("preview-unpause");
    // Into the panel: nothing hides.
    main->set_focus(0);
    w->fire(framework::WindowEventKind::FocusLost);
    run_spawned("preview-blur");
    EXPECT_EQ(hides, 0);

    // Into another application: the panel page is asked to hide (it closes the preview too).
    main->set_focused(false);
    w->set_focused(false);
    w->fire(framework::WindowEventKind::FocusLost);
    run_spawned("preview-blur");
    EXPECT_EQ(hides, 1);
}

TEST_F(PreviewCommands, CloseClosesAnOpenPreviewAndIsHarmlessWithout) {
    EXPECT_TRUE(t.call("close_preview_window").ok);
    main->show();
    ASSERT_TRUE(t.call("open_preview_window", {{"id", add({"x"})}}).ok);
    EXPECT_TRUE(t.call("close_preview_window").ok);
    EXPECT_TRUE(preview()->closed());
}

// Closed by the user, the preview hands the focus back to the panel below it, so that a click
// elsewhere hides the panel again; a hidden panel is left alone.
TEST_F(PreviewCommands, AClosedPreviewGivesTheFocusBackToAShownPanel) {
    struct Case {
        const char* name;
        bool panel_shown;
        bool by_window_manager;
        std::size_t focus_requests;
    };
    for (const auto& c : {Case{"Escape in the page", true, false, 1}, Case{"the window manager's close", true, true, 1},
                          Case{"panel hidden meanwhile", false, false, 0}}) {
        SCOPED_TRACE(c.name);
        main->show();
        ASSERT_TRUE(t.call("open_preview_window", {{"id", add({"x"})}}).ok);
        run_spawned("preview-unpause");
        // The preview has the focus; the window manager gives it to nobody of ours when it goes.
        main->set_focused(false);
        if (!c.panel_shown) main->hide();
        const auto before = main->focus_times().size();
        if (c.by_window_manager) {
            preview()->fire(framework::WindowEventKind::CloseRequested);
        } else {
            ASSERT_TRUE(t.call("close_preview_window").ok);
            EXPECT_TRUE(preview()->closed());
        }
        EXPECT_EQ(main->focus_times().size() - before, c.focus_requests);
        EXPECT_EQ(main->is_focused().value_or(false), c.panel_shown);
    }
    EXPECT_EQ(hides, 0) << "closing the preview alone never hides the panel";
}

TEST_F(PreviewCommands, RevealShowsOnlyExistingFilesByTheirRealPath) {
    auto folder = data / "shots";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "a b.png") << "x";
    std::filesystem::create_symlink(folder / "a b.png", data / "link.png");
    struct Case {
        std::string path;
        bool ok;
        std::string shown;
    };
    const Case cases[] = {
        {(folder / "a b.png").string(), true, (folder / "a b.png").string()},
        {(data / "shots/../shots/a b.png").string(), true, (folder / "a b.png").string()},
        {(data / "link.png").string(), true, (folder / "a b.png").string()},
        {folder.string(), true, folder.string()},
        {(folder / "missing.png").string(), false, ""},
        {"a b.png", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        auto before = t.fake.file_manager->shown().size();
        auto r = t.call("reveal_in_finder", {{"path", c.path}});
        EXPECT_EQ(r.ok, c.ok) << c.path << ": " << r.value;
        auto shown = t.fake.file_manager->shown();
        if (c.ok) {
            ASSERT_EQ(shown.size(), before + 1) << c.path;
            EXPECT_EQ(shown.back(), c.shown);
        } else {
            EXPECT_EQ(shown.size(), before) << c.path;
        }
    }
    t.fake.file_manager->error = "no file manager answered";
    auto failed = t.call("reveal_in_finder", {{"path", folder.string()}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "no file manager answered");
}

TEST(PreviewVideo, OnlyAFileClipNamingOneVideoIsAVideo) {
    const auto summary = [](const char* type, nlohmann::ordered_json text) {
        return nlohmann::ordered_json{{"content_type", type}, {"text_content", std::move(text)}};
    };
    struct Case {
        const char* what;
        nlohmann::ordered_json summary;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"one video", summary("file_path", "/home/u/Videos/movie.mp4"), "/home/u/Videos/movie.mp4"},
        {"any case, spaces around", summary("file_path", "  /v/A.WEBM \n"), "/v/A.WEBM"},
        {"two paths", summary("file_path", "/v/a.mp4\n/v/b.mp4"), std::nullopt},
        {"not a video", summary("file_path", "/v/report.pdf"), std::nullopt},
        {"a text naming a video", summary("text", "/v/a.mp4"), std::nullopt},
        {"no text", summary("file_path", nullptr), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app::panel::previewed_video_path(c.summary), c.path) << c.what;
}

// A copied video file in the preview: its player gets a loopback address that serves that file
// (the page never names it), and nothing once the window is gone.
TEST_F(PreviewCommands, AVideoClipStreamsItsOwnFileWhileThePreviewLives) {
    t.app->state().manage(std::make_shared<capture::RecordingStreams>());
    main->show();
    auto video = data / "big movie #1.mkv";
    std::ofstream(video) << "0123456789";
    auto other = data / "other.mp4";
    std::ofstream(other) << "secret";
    auto text_clip = add({"plain words"});
    auto id = insert_clip(*db, new_clip_record({ClipContent::FilePath{video.string()}, {}}, std::string("nautilus"))).id;

    ASSERT_TRUE(t.call("open_preview_window", {{"id", text_clip}}).ok);
    auto refused = t.call("get_preview_video_url");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "The previewed clip is not a video file");
    EXPECT_FALSE(t.fake.file_server->running);

    ASSERT_TRUE(t.call("open_preview_window", {{"id", id}}).ok);
    auto r = t.call("get_preview_video_url", {{"path", other.string()}});
    ASSERT_TRUE(r.ok) << r.value;
    ASSERT_TRUE(r.value.is_string()) << r.value;
    const std::string url = r.value.get<std::string>();
    const std::string prefix = "http://127.0.0.1:41234";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const std::string address = url.substr(prefix.size());
    ASSERT_TRUE(t.fake.file_server->running);
    auto answer = t.fake.file_server->handler({"GET", address, "bytes=3-5"});
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(answer.content_type, "video/x-matroska");
    std::string sent(3, '\0');
    ASSERT_EQ(pread(answer.file.get(), sent.data(), 3, static_cast<off_t>(answer.offset)), 3);
    EXPECT_EQ(sent, "345");
    // The argument is ignored: only the clip's own file has an address.
    const auto token = address.substr(0, address.rfind('/') + 1);
    EXPECT_EQ(address.substr(token.size()), "video.mkv");
    for (const char* name : {"other.mp4", "big movie #1.mkv", "big%20movie%20%231.mkv"}) {
        EXPECT_EQ(t.fake.file_server->handler({"GET", token + name, std::nullopt}).status, 404) << name;
    }

    auto w = preview();
    w->close();
    w->fire(framework::WindowEventKind::Destroyed);
    EXPECT_FALSE(t.fake.file_server->running);
    EXPECT_EQ(t.fake.file_server->handler, nullptr);
    // A late ask from the closed page starts nothing that no window would stop.
    auto late = t.call("get_preview_video_url");
    EXPECT_TRUE(late.ok && late.value.is_null()) << late.value;
    EXPECT_FALSE(t.fake.file_server->running);
}

}  // namespace
}  // namespace nimbrel::clipboard
