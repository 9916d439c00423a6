#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/panel/main_panel.hpp"
#include "diagnostics/usage_event.hpp"
#include "settings/settings.hpp"
#include "capture/overlay_capture.hpp"
#include "base/png_codec.hpp"
#include "capture/save_to_disk.hpp"
#include "capture/screenshot_data.hpp"
#include "capture/screenshot_editor.hpp"
#include "base/base64.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/store_test_support.hpp"
#include "diagnostics/tracker.hpp"
#include "platform/fake/fake_window.hpp"
#include "support/result_text.hpp"

namespace nimbrel::capture {
namespace {

namespace fs = std::filesystem;
using clipboard::test::TempDir;

struct SeenTracker final : diagnostics::UsageTracker {
    std::mutex mutex;
    std::vector<std::string> names;
    bool enqueue(diagnostics::UsageEvent e) override {
        std::lock_guard g(mutex);
        names.push_back(e.name);
        return true;
    }
};

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SaveFilter, TakesTheSuggestedExtensionOrTheKindsDefault) {
    struct Case {
        const char* name;
        SaveKind kind;
        SaveFilter expected;
    };
    const Case cases[] = {
        {"screenshot-2025-02-03_09-05-07.png", SaveKind::Image, {"png", "PNG image"}},
        {"recording-1.MOV", SaveKind::Video, {"mov", "MOV video"}},
        {"no-extension", SaveKind::Image, {"png", "PNG image"}},
        {"no-extension", SaveKind::Video, {"mp4", "MP4 video"}},
        {"folder.d/name", SaveKind::Video, {"mp4", "MP4 video"}},
        {"trailing.", SaveKind::Image, {"png", "PNG image"}},
    };
    for (const auto& c : cases) EXPECT_EQ(save_filter_for(c.name, c.kind), c.expected) << c.name;
}

struct SaveFixture : ::testing::Test {
    clipboard::test::TestApp t;
    TempDir home;
    std::shared_ptr<settings::SettingsState> settings = std::make_shared<settings::SettingsState>(settings::default_settings());
    std::shared_ptr<SeenTracker> tracker = std::make_shared<SeenTracker>();
    std::shared_ptr<clipboard::DbState> db;

    void SetUp() override {
        app::panel::give_panel_calls(*t.app);
        t.fake.env->set("HOME", home.path().string());
        t.fake.env->set("XDG_DATA_HOME", (home / "data").string());
        t.fake.env->set("XDG_CONFIG_HOME", (home / "config").string());
        fs::create_directories(home / "data/com.tarnwick.nimbrel/recordings");
        t.app->state().manage(settings);
        auto slot = std::make_shared<diagnostics::Tracker>();
        *slot->slot.lock() = tracker;
        t.app->state().manage(slot);
        db = std::make_shared<clipboard::DbState>(clipboard::open_database(home / "db.sqlite", t.fake.clock), t.fake.clock);
        t.app->state().manage(db);
        t.fake.webview->attach(t.app, nullptr, {});
    }
    fs::path settings_file() { return home / "data/com.tarnwick.nimbrel/settings.json"; }
    // A page call whose dialog opens on the main thread: the test thread runs the loop meanwhile.
    clipboard::test::CallResult call(const std::string& command, nlohmann::json args) {
        auto answer = std::async(std::launch::async, [&] {
            auto r = t.call(command, args);
            t.fake.main_loop->quit();
            return r;
        });
        t.fake.main_loop->run();
        return answer.get();
    }
};

TEST_F(SaveFixture, StartFolderPrefersTheRememberedFolderThenPicturesOrVideosThenDesktopThenHome) {
    auto& env = *t.fake.env;
    EXPECT_EQ(save_start_folder(env, std::nullopt, SaveKind::Image), home.path());
    fs::create_directories(home / "Desktop");
    EXPECT_EQ(save_start_folder(env, std::nullopt, SaveKind::Image), home / "Desktop");
    fs::create_directories(home / "Pictures");
    fs::create_directories(home / "Videos");
    EXPECT_EQ(save_start_folder(env, std::nullopt, SaveKind::Image), home / "Pictures");
    EXPECT_EQ(save_start_folder(env, std::nullopt, SaveKind::Video), home / "Videos");
    fs::create_directories(home / "kept");
    EXPECT_EQ(save_start_folder(env, (home / "kept").string(), SaveKind::Video), home / "kept");
    // A remembered folder that has gone no longer counts.
    EXPECT_EQ(save_start_folder(env, (home / "gone").string(), SaveKind::Image), home / "Pictures");
}

TEST_F(SaveFixture, ImageSaveWritesTheBytesAndRemembersTheFolderWithOneSettingsWrite) {
    fs::create_directories(home / "out");
    auto data = base::base64_encode(std::vector<std::uint8_t>{1, 2, 3, 250});
    t.fake.save_dialogs->queue_answer(home / "out/a.png");
    auto r = call("save_image_to_disk", {{"data", data}, {"defaultName", "screenshot-x.png"}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, (home / "out/a.png").string());
    EXPECT_EQ(read(home / "out/a.png"), std::string("\x01\x02\x03\xfa"));
    EXPECT_EQ(settings->lock()->last_save_dir, (home / "out").string());
    ASSERT_TRUE(fs::exists(settings_file()));
    auto requests = t.fake.save_dialogs->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].suggested_name, "screenshot-x.png");
    EXPECT_EQ(requests[0].filter_name, "PNG image");
    EXPECT_EQ(requests[0].extension, "png");

    // A second save into the same folder leaves settings.json alone; the dialog starts there.
    fs::remove(settings_file());
    t.fake.save_dialogs->queue_answer(home / "out/b.png");
    ASSERT_TRUE(call("save_image_to_disk", {{"data", data}, {"defaultName", "screenshot-y.png"}}).ok);
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_EQ(t.fake.save_dialogs->requests()[1].start_folder, home / "out");
    // No temporary sibling stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "out"), fs::directory_iterator()), 2);
}

TEST_F(SaveFixture, CancelAndBadDataChangeNothingAndBalanceTheDialogCount) {
    auto& flags = app::panel::panel_flags(*t.app);
    t.fake.clock->advance(std::chrono::seconds(5));
    auto r = call("save_image_to_disk", {{"data", base::base64_encode(std::vector<std::uint8_t>{1})}, {"defaultName", "s.png"}});
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(flags.open_dialog_count.load(), 0);
    EXPECT_EQ(flags.last_dialog_close_ms.load(), t.fake.clock->now_millis());
    EXPECT_FALSE(settings->lock()->last_save_dir.has_value());

    auto bad = call("save_image_to_disk", {{"data", "not base64!"}, {"defaultName", "s.png"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(t.fake.save_dialogs->requests().size(), 1u) << "no dialog for data that does not decode";
}

TEST_F(SaveFixture, VideoSaveCopiesOnlyRecordingsAndLiveFileClips) {
    auto recording = home / "data/com.tarnwick.nimbrel/recordings/recording_1.mp4";
    std::ofstream(recording) << "moov";
    auto clip_video = home / "Videos/movie.MP4";
    fs::create_directories(clip_video.parent_path());
    std::ofstream(clip_video) << "clip video";
    clipboard::insert_clip(*db, clipboard::new_clip_record({clipboard::ClipContent::FilePath{clip_video.string()}, {}}, std::nullopt));
    auto stray = home / "secret.mp4";
    std::ofstream(stray) << "not offered";
    fs::create_directories(home / "out");

    struct Case {
        fs::path source;
        bool ok;
        std::string error;
        std::string copied;
    };
    const Case cases[] = {
        {recording, true, "", "moov"},
        {clip_video, true, "", "clip video"},
        {stray, false, "source file not allowed: " + stray.string(), ""},
        {home / "missing.mp4", false, "source file not found: " + (home / "missing.mp4").string(), ""},
        {home / "Videos", false, "source file not found: " + (home / "Videos").string(), ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto target = home / "out" / ("v" + std::to_string(++n) + ".mp4");
        auto dialogs_before = t.fake.save_dialogs->requests().size();
        if (c.ok) t.fake.save_dialogs->queue_answer(target);
        auto r = call("save_video_to_disk", {{"sourcePath", c.source.string()}, {"defaultName", "recording-x.mov"}});
        EXPECT_EQ(r.ok, c.ok) << c.source << ": " << r.value;
        if (c.ok) {
            EXPECT_EQ(read(target), c.copied);
            EXPECT_TRUE(fs::exists(c.source)) << "the source stays";
            EXPECT_EQ(t.fake.save_dialogs->requests().back().filter_name, "MOV video");
        } else {
            EXPECT_EQ(r.value, c.error);
            EXPECT_EQ(t.fake.save_dialogs->requests().size(), dialogs_before) << "no dialog";
        }
    }
}

struct EditorFixture : SaveFixture {
    std::shared_ptr<ScreenshotData> shots = std::make_shared<ScreenshotData>();
    void SetUp() override {
        SaveFixture::SetUp();
        t.app->state().manage(shots);
        t.fake.screens->set_monitors({platform::MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}});
        t.fake.screens->set_cursor(platform::ScreenPoint{960, 500});
    }
    fs::path capture(const std::string& name) {
        auto p = home / name;
        std::ofstream(p) << "png";
        *shots->record.lock() = ScreenshotRecord{std::nullopt, p};
        return p;
    }
    std::shared_ptr<platform::fake::FakeWindow> editor() {
        return std::dynamic_pointer_cast<platform::fake::FakeWindow>(t.app->windows().get("screenshot-editor"));
    }
};

TEST_F(EditorFixture, ClosingTheEditorDeletesItsPictureUnlessANewerCaptureReplacedIt) {
    auto first = capture("first.png");
    // The overlay's hand-over reaches this editor once set-up registered it.
    EXPECT_EQ(nimbrel::test::error_of(open_screenshot_editor(*t.app)), "The screenshot editor is not available");
    setup_screenshot_editor(*t.app);
    ASSERT_FALSE(nimbrel::test::error_of(open_screenshot_editor(*t.app)));
    auto specs = t.fake.webview->built_specs();
    ASSERT_EQ(specs.size(), 1u);
    EXPECT_EQ(specs[0].title, "Image Preview");
    EXPECT_EQ(specs[0].url, "/screenshot-editor.html");
    EXPECT_EQ(specs[0].width, 800);
    EXPECT_EQ(specs[0].height, 700);
    auto first_window = editor();

    // A newer capture opens a new editor; the old window's hook leaves the new picture alone.
    auto second = capture("second.png");
    ASSERT_FALSE(nimbrel::test::error_of(open_editor_window(*t.app)));
    EXPECT_TRUE(first_window->closed());
    first_window->fire(framework::WindowEventKind::Destroyed);
    EXPECT_TRUE(fs::exists(second));
    EXPECT_TRUE(shots->record.lock()->has_value());

    // Closing the only editor empties the record and removes its file.
    EXPECT_TRUE(t.call("close_editor").ok);
    editor()->fire(framework::WindowEventKind::Destroyed);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(shots->record.lock()->has_value());
    (void)first;
}

TEST_F(EditorFixture, CloseAfterANewerCaptureKeepsTheNewerFile) {
    capture("old.png");
    ASSERT_FALSE(nimbrel::test::error_of(open_editor_window(*t.app)));
    auto newer = capture("newer.png");
    editor()->fire(framework::WindowEventKind::Destroyed);
    EXPECT_TRUE(fs::exists(newer));
    EXPECT_EQ((*shots->record.lock())->path, newer);
}

TEST_F(EditorFixture, CloseEditorWithoutAnEditorIsNoError) {
    auto r = t.call("close_editor");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
}

TEST_F(EditorFixture, CopyPutsThePictureOnTheClipboardOrSaysWhyNot) {
    std::vector<std::uint8_t> rgba(3 * 2 * 4, 200);
    auto png = base::encode_rgba_png(3, 2, rgba);
    ASSERT_TRUE(png);
    auto ok = t.call("copy_screenshot_to_clipboard", {{"data", base::base64_encode(*png)}});
    ASSERT_TRUE(ok.ok) << ok.value;
    auto content = t.fake.clipboard->owner_targets();
    ASSERT_EQ(content.size(), 1u);
    auto decoded = base::decode_png_rgba(content[0].data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->height, 2u);
    {
        std::lock_guard g(tracker->mutex);
        EXPECT_EQ(tracker->names, std::vector<std::string>{"screenshot_copied"});
    }

    auto not_b64 = t.call("copy_screenshot_to_clipboard", {{"data", "%%%"}});
    EXPECT_FALSE(not_b64.ok);
    EXPECT_EQ(not_b64.value.get<std::string>().rfind("base64 decode failed: ", 0), 0u) << not_b64.value;
    auto not_png = t.call("copy_screenshot_to_clipboard", {{"data", base::base64_encode(std::vector<std::uint8_t>{1, 2, 3})}});
    EXPECT_FALSE(not_png.ok);
    EXPECT_EQ(not_png.value.get<std::string>().rfind("PNG decode failed: ", 0), 0u) << not_png.value;
    std::lock_guard g(tracker->mutex);
    EXPECT_EQ(tracker->names.size(), 1u) << "failures report no usage event";
}

}  // namespace
}  // namespace nimbrel::capture
