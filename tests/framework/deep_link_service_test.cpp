#include "framework/deep_link_service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/captured_log.hpp"

namespace nimbrel::framework {
namespace {

class DeepLinks : public ::testing::Test {
protected:
    void SetUp() override {
        test::CapturedLog::instance().take();
        events_.listen(kDeepLinkEvent, [this](const nlohmann::json& payload) { heard_.push_back(payload); });
    }
    EventBus events_;
    DeepLinkService service_{events_, {"nimbrel"}};
    std::vector<nlohmann::json> heard_;
};

TEST_F(DeepLinks, PicksTheAddressesOfTheSchemeOutOfTheArguments) {
    const std::vector<std::string> args{"nimbrel:/usr/bin/nimbrel",  // the program path is never a link
                                        "nimbrel://auth/callback?code=1",
                                        "--flag",
                                        "https://example.com/x",
                                        "NIMBREL:upper",
                                        "nimbrelx://other",
                                        "nimbrel",
                                        "/home/u/nimbrel:file",
                                        "1nimbrel://bad-scheme",
                                        "nimbrel:"};
    EXPECT_EQ(service_.links_in(args),
              (std::vector<std::string>{"nimbrel://auth/callback?code=1", "NIMBREL:upper", "nimbrel:"}));
}

TEST_F(DeepLinks, AnnouncesALaunchWithLinksAsOneArrayAndKeepsThemAsCurrent) {
    EXPECT_FALSE(service_.get_current());
    service_.handle_launch({"/usr/bin/nimbrel", "--minimized"});
    EXPECT_TRUE(heard_.empty());
    EXPECT_FALSE(service_.get_current());

    service_.handle_launch({"/usr/bin/nimbrel", "nimbrel://a", "nimbrel://b?x=1"});
    ASSERT_EQ(heard_.size(), 1u);
    EXPECT_EQ(heard_[0], nlohmann::json::parse(R"(["nimbrel://a","nimbrel://b?x=1"])"));
    EXPECT_EQ(service_.get_current(), (std::vector<std::string>{"nimbrel://a", "nimbrel://b?x=1"}));

    // A later launch without links leaves the current links as they were.
    service_.handle_launch({"/usr/bin/nimbrel"});
    EXPECT_EQ(heard_.size(), 1u);
    EXPECT_EQ(service_.get_current(), (std::vector<std::string>{"nimbrel://a", "nimbrel://b?x=1"}));
}

TEST_F(DeepLinks, RecordsTheFirstLaunchWithoutAnnouncingIt) {
    service_.record_launch({"/usr/bin/nimbrel", "nimbrel://auth/callback?code=abc"});
    EXPECT_TRUE(heard_.empty());
    EXPECT_EQ(service_.get_current(), (std::vector<std::string>{"nimbrel://auth/callback?code=abc"}));
}

TEST_F(DeepLinks, LogsSchemeAndPathButNeverTheQuery) {
    service_.handle_launch({"/usr/bin/nimbrel", "nimbrel://auth/callback?code=SECRET-CODE#frag",
                            "nimbrel://user:PASSWORD@host/p?x=SECRET2", "nimbrel:sign-in?token=SECRET3",
                            "nimbrel://a/b\n[ERROR] forged?q=SECRET4"});
    const auto lines = test::CapturedLog::instance().take();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "nimbrel_lib::deep_link [DeepLink] Received nimbrel://auth/callback");
    EXPECT_EQ(lines[1], "nimbrel_lib::deep_link [DeepLink] Received nimbrel://host/p");
    EXPECT_EQ(lines[2], "nimbrel_lib::deep_link [DeepLink] Received nimbrel:sign-in");
    EXPECT_EQ(lines[3], "nimbrel_lib::deep_link [DeepLink] Received nimbrel://a/b?[ERROR] forged");
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
        EXPECT_EQ(l.find("PASSWORD"), std::string::npos) << l;
    }
}

}  // namespace
}  // namespace nimbrel::framework
