#include "capture/screen_grab.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/png_codec.hpp"
#include "framework/app.hpp"
#include "framework/command_context.hpp"
#include "platform/fake/fake_platform.hpp"
#include "support/result_text.hpp"

namespace nimbrel::capture {
namespace {

class TempHome {
public:
    TempHome() {
        path_ = std::filesystem::temp_directory_path() / ("nimbrel-grab-" + std::to_string(::getpid()) + "-" +
                                                          std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

TEST(ScreenGrab, GrabsTheMonitorOpaque) {
    platform::fake::FakeScreens screens;
    framework::CursorScreen s{};
    s.physical_x = 10;
    s.physical_y = 20;
    s.physical_width = 4;
    s.physical_height = 3;
    auto result = capture_full_screen(screens, s);
    ASSERT_TRUE(result) << result.error();
    auto img = base::decode_png_rgba(*result);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 4u);
    EXPECT_EQ(img->height, 3u);
    // Pixel (1, 2) of the grab is screen pixel (11, 22); the server's undefined alpha became 255.
    std::size_t at = (2 * 4 + 1) * 4;
    EXPECT_EQ(img->pixels[at], 11);
    EXPECT_EQ(img->pixels[at + 1], 22);
    EXPECT_EQ(img->pixels[at + 2], 33);
    for (std::size_t i = 3; i < img->pixels.size(); i += 4) ASSERT_EQ(img->pixels[i], 255);
}

TEST(ScreenGrab, ScreenWithoutSizeTakesTheVirtualScreenOrFails) {
    platform::fake::FakeScreens screens;
    framework::CursorScreen s{};
    auto none = capture_full_screen(screens, s);
    EXPECT_FALSE(none);
    EXPECT_EQ(nimbrel::test::error_of(none), "Failed to get screen dimensions");

    screens.set_virtual_screen(platform::ScreenRect{0, 0, 6, 2});
    auto all = capture_full_screen(screens, s);
    ASSERT_TRUE(all);
    EXPECT_EQ(screens.grabs().back(), (platform::ScreenRect{0, 0, 6, 2}));

    screens.fail_grabs("XGetImage failed (X error 8)");
    s.physical_width = 5;
    s.physical_height = 5;
    EXPECT_EQ(nimbrel::test::error_of(capture_full_screen(screens, s)), "XGetImage failed (X error 8)");
}

TEST(ScreenshotFiles, EachNewCaptureReplacesTheFileBefore) {
    TempHome home;
    platform::fake::FakeEnvironment env;
    env.set("XDG_DATA_HOME", home.path().string());
    ScreenshotData data;
    auto first = save_screenshot_tempfile(env, data, {1, 2, 3}, std::nullopt);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->parent_path().filename(), "screenshots-tmp");
    EXPECT_EQ(first->filename().string().rfind("screenshot-", 0), 0u);
    EXPECT_EQ(first->extension(), ".png");
    auto second = save_screenshot_tempfile(env, data, {4}, 42);
    ASSERT_TRUE(second);
    EXPECT_FALSE(std::filesystem::exists(*first));
    EXPECT_EQ(std::filesystem::file_size(*second), 1u);
    auto record = data.record.lock();
    ASSERT_TRUE(*record);
    EXPECT_EQ((*record)->clip_id, std::optional<std::int64_t>(42));

    // A file left behind by an earlier run goes at the next start; the folder stays.
    clean_screenshots_tmp_dir(env);
    EXPECT_FALSE(std::filesystem::exists(*second));
    EXPECT_TRUE(std::filesystem::exists(second->parent_path()));
}

TEST(ScreenshotFiles, FolderErrors) {
    TempHome home;
    platform::fake::FakeEnvironment env;
    EXPECT_EQ(nimbrel::test::error_of(screenshots_tmp_dir(env)).value_or("").rfind("resolve app local data dir: ", 0), 0u);
    // A file where the data folder should be.
    std::ofstream(home.path() / "blocker") << "x";
    env.set("XDG_DATA_HOME", (home.path() / "blocker").string());
    auto r = screenshots_tmp_dir(env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("create ", 0), 0u) << r.error();
    ScreenshotData data;
    EXPECT_EQ(nimbrel::test::error_of(save_screenshot_tempfile(env, data, {1}, std::nullopt)), r.error());
}

struct Answer {
    bool ok = false;
    nlohmann::json value;
};

Answer call(const std::shared_ptr<framework::App>& app, nlohmann::json (*body)(framework::CommandContext&)) {
    Answer answer;
    framework::Invocation inv{"cmd", nlohmann::json::object(), "screenshot-editor", app,
                              framework::Reply([&](bool ok, nlohmann::json v) { answer = {ok, std::move(v)}; })};
    framework::CommandContext ctx(inv);
    try {
        inv.reply.resolve(body(ctx));
    } catch (const std::exception& e) {
        inv.reply.reject(e.what());
    }
    return answer;
}

TEST(ScreenshotCommands, PathAndClipIdOfTheCurrentScreenshot) {
    platform::fake::FakePlatform fake;
    auto app = std::make_shared<framework::App>(fake.platform());
    auto data = std::make_shared<ScreenshotData>();
    app->state().manage(data);
    auto path = call(app, &cmd_get_screenshot_path);
    EXPECT_FALSE(path.ok);
    EXPECT_EQ(path.value, "No screenshot data");
    EXPECT_EQ(call(app, &cmd_get_editor_clip_id).value, nullptr);

    *data->record.lock() = ScreenshotRecord{7, "/tmp/screenshot-x.png"};
    EXPECT_EQ(call(app, &cmd_get_screenshot_path).value, "/tmp/screenshot-x.png");
    EXPECT_EQ(call(app, &cmd_get_editor_clip_id).value, 7);
    (*data->record.lock())->clip_id.reset();
    EXPECT_EQ(call(app, &cmd_get_editor_clip_id).value, nullptr);

    // A task that failed while holding the record poisons it.
    try {
        auto guard = data->record.lock();
        throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
    auto poisoned = call(app, &cmd_get_screenshot_path);
    EXPECT_FALSE(poisoned.ok);
    EXPECT_EQ(poisoned.value, "poisoned lock: another task failed inside");
    EXPECT_FALSE(call(app, &cmd_get_editor_clip_id).ok);
}

}  // namespace
}  // namespace nimbrel::capture
