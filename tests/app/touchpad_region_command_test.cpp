#include <gtest/gtest.h>

#include <memory>

#include "framework/app.hpp"
#include "framework/touchpad_gestures.hpp"
#include "page_command.hpp"
#include "platform/fake/fake_platform.hpp"

// The touchpad region command as the pages reach it: through the program's command table.
namespace nimbrel::app {
namespace {

struct TouchpadBridge : ::testing::Test {
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
};

TEST_F(TouchpadBridge, RegionCommandStoresPerWindowAndRejectsAMissingValue) {
    auto ok = call_page_command(app, "set_touchpad_zoom_region", {{"x", 1}, {"y", 2.5}, {"w", 300}, {"h", 200}}, "preview");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(framework::touchpad_zoom_region(*app, "preview"), (framework::TouchpadZoomRegion{1, 2.5, 300, 200}));
    auto missing = call_page_command(app, "set_touchpad_zoom_region", {{"x", 0}, {"y", 0}, {"w", 0}}, "preview");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "invalid args `h` for command `set_touchpad_zoom_region`: command set_touchpad_zoom_region missing required key h");
    EXPECT_EQ(framework::touchpad_zoom_region(*app, "preview"), (framework::TouchpadZoomRegion{1, 2.5, 300, 200})) << "unchanged";
}

}  // namespace
}  // namespace nimbrel::app
