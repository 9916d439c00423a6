#include "app/deep_links.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_environment.hpp"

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

}  // namespace
}  // namespace nimbrel::app
