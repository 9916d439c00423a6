#include "app/deep_links.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/application.hpp"
#include "framework/deep_link_service.hpp"
#include "platform/fake/fake_environment.hpp"
#include "platform/fake/fake_platform.hpp"

namespace nimbrel::app {
namespace {

TEST(DeepLinkRegistrationPaths, FollowTheXdgFoldersWithTheirHomeDefaults) {
    platform::fake::FakeEnvironment env;
    EXPECT_FALSE(deep_link_registration(env, "/usr/bin/nimbrel"));

    env.set("HOME", "/home/u");
    auto r = deep_link_registration(env, "/usr/bin/nimbrel");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->applications_folder, "/home/u/.local/share/applications");
    EXPECT_EQ(r->mimeapps_list, "/home/u/.config/mimeapps.list");
    EXPECT_EQ(r->desktop_file_name, "nimbrel.desktop");
    EXPECT_EQ(r->scheme, "nimbrel");
    EXPECT_EQ(r->app_name, "Nimbrel");
    EXPECT_EQ(r->executable, "/usr/bin/nimbrel");

    env.set("XDG_DATA_HOME", "/data");
    env.set("XDG_CONFIG_HOME", "/cfg");
    r = deep_link_registration(env, "/usr/bin/nimbrel");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->applications_folder, "/data/applications");
    EXPECT_EQ(r->mimeapps_list, "/cfg/mimeapps.list");
}

TEST(SecondLaunch, HandsItsLinksToTheDeepLinkService) {
    platform::fake::FakePlatform fake;
    framework::App app(fake.platform());
    app.state().manage(std::make_shared<framework::DeepLinkService>(app.events(), std::vector<std::string>{"nimbrel"}));
    std::vector<nlohmann::json> heard;
    app.events().listen(framework::kDeepLinkEvent, [&](const nlohmann::json& p) { heard.push_back(p); });

    on_second_instance(app, platform::SecondLaunch{{"/usr/bin/nimbrel", "nimbrel://auth/cb?code=1"}, "/", 0});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], nlohmann::json::array({"nimbrel://auth/cb?code=1"}));
    EXPECT_EQ(app.state().try_get<framework::DeepLinkService>()->get_current(),
              (std::vector<std::string>{"nimbrel://auth/cb?code=1"}));
}

TEST(SecondLaunch, EveryLaunchOfABatchHandsOverItsLinks) {
    platform::fake::FakePlatform fake;
    framework::App app(fake.platform());
    app.state().manage(std::make_shared<framework::DeepLinkService>(app.events(), std::vector<std::string>{"nimbrel"}));
    std::vector<nlohmann::json> heard;
    app.events().listen(framework::kDeepLinkEvent, [&](const nlohmann::json& p) { heard.push_back(p); });

    on_second_launches(app, {platform::SecondLaunch{{"/usr/bin/nimbrel", "nimbrel://a"}, "/", 1},
                             platform::SecondLaunch{{"/usr/bin/nimbrel"}, "/", 2},
                             platform::SecondLaunch{{"/usr/bin/nimbrel", "nimbrel://b"}, "/", 3}});
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], nlohmann::json::array({"nimbrel://a"}));
    EXPECT_EQ(heard[1], nlohmann::json::array({"nimbrel://b"}));
}

}  // namespace
}  // namespace nimbrel::app
