#include <gtest/gtest.h>

#include <fstream>

#include "app/setup.hpp"
#include "capture/screenshot_data.hpp"
#include "clipboard/clip_database.hpp"
#include "clipboard/store_test_support.hpp"

namespace nimbrel::app {
namespace {

TEST(SetupStore, OpensTheDatabaseRegistersCaptureStateAndEmptiesTheImageCache) {
    clipboard::test::LogCapture logs;  // keeps set-up's file logger out of this process
    clipboard::test::TempDir data;
    clipboard::test::TestApp t;
    t.fake.env->set("XDG_DATA_HOME", data.path().string());
    auto cache = data / "com.tarnwick.nimbrel" / "clip-images-tmp";
    std::filesystem::create_directories(cache);
    std::ofstream(cache / "clip-4.png") << "stale";

    setup_app(*t.app);

    auto db = t.app->state().try_get<clipboard::DbState>();
    ASSERT_TRUE(db);
    EXPECT_TRUE(std::filesystem::exists(data / "com.tarnwick.nimbrel" / "nimbrel.db"));
    EXPECT_EQ(db->pool().path(), data / "com.tarnwick.nimbrel" / "nimbrel.db");
    auto screenshot = t.app->state().try_get<capture::ScreenshotData>();
    ASSERT_TRUE(screenshot);
    EXPECT_FALSE(*screenshot->record.lock());
    EXPECT_FALSE(std::filesystem::exists(cache / "clip-4.png"));
    EXPECT_EQ(logs.matching("[ClipImages] cleaned up 1 stale tempfile(s)").size(), 1u);
    // The page commands reach the registered database.
    auto r = t.call("get_clips");
    EXPECT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, nlohmann::json::array());
}

TEST(SetupStore, ADatabaseThatCannotOpenEndsStartUp) {
    clipboard::test::LogCapture logs;
    clipboard::test::TempDir data;
    clipboard::test::TestApp t;
    t.fake.env->set("XDG_DATA_HOME", data.path().string());
    std::filesystem::create_directories(data / "com.tarnwick.nimbrel" / "nimbrel.db");  // a folder in its place
    EXPECT_THROW(setup_app(*t.app), SetupError);
    EXPECT_FALSE(t.app->state().has<clipboard::DbState>());
}

}  // namespace
}  // namespace nimbrel::app
