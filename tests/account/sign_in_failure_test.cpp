// A sign-in the user started that fails at its deep link: the failure is kept for the account
// tab and announced, the settings window opens on that tab; a stray link leaves no failure.
#include <gtest/gtest.h>

#include "account/account_commands.hpp"
#include "account_fixture.hpp"
#include <future>

#include "framework/app.hpp"
#include "framework/dispatcher.hpp"
#include "framework/invocation.hpp"
#include "platform/fake/fake_platform.hpp"

namespace nimbrel::account {
namespace {

struct SignInFailure : AccountFixture {
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    std::vector<nlohmann::json> announced;
    int settings_opened = 0;

    void SetUp() override {
        AccountFixture::SetUp();
        auth->open_settings = [this](framework::App&) { ++settings_opened; };
        app->state().manage<AuthManager>(auth);
        app->events().listen(kSignInFailedEvent, [this](const nlohmann::json& p) { announced.push_back(p); });
    }
    std::optional<std::string> kept() { return *auth->sign_in_error.lock(); }

    // get_sign_in_error as the settings page calls it: its answer, or "rejected".
    nlohmann::json asked() {
        static constexpr auto kTable = framework::make_command_table(kAccountCommands);
        auto answer = std::make_shared<std::promise<nlohmann::json>>();
        auto future = answer->get_future();
        framework::Invocation inv;
        inv.command = "get_sign_in_error";
        inv.args = nlohmann::json::object();
        inv.window_label = "settings";
        inv.app = app;
        inv.reply = framework::Reply([answer](bool ok, nlohmann::json value) {
            answer->set_value(ok ? std::move(value) : nlohmann::json("rejected"));
        });
        if (!framework::Dispatcher(kTable).dispatch(std::move(inv))) return "not found";
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "no answer";
        return future.get();
    }
};

TEST_F(SignInFailure, TheUsersOwnSignInFailingIsKeptAndAnnouncedAStrayLinkIsNot) {
    struct Case {
        const char* name;
        bool pending;
        std::string link;
        bool keyring;
        std::optional<const char*> kind;  // of the failure kept and announced; none: nothing kept
    };
    const Case cases[] = {
        {"no keyring to keep the session", true, "nimbrel://adb2c/api/auth?code=C&state=S", false, "no_keyring"},
        {"the provider refused", true, "nimbrel://adb2c/api/auth?error=access_denied", true, "failed"},
        {"a stray link, nothing pending", false, "nimbrel://adb2c/api/auth?code=C&state=S", false, std::nullopt},
        {"a stray refusal, nothing pending", false, "nimbrel://adb2c/api/auth?error=access_denied", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.reset();
        service.add_account("C", "final-1", "pid-1", "ann@example.test", "Ann");
        announced.clear();
        settings_opened = 0;
        *auth->sign_in_error.lock() = std::nullopt;
        *auth->pending.lock() = std::nullopt;
        auth->protector = std::make_shared<SessionProtector>(
            std::make_shared<FixedKeyStore>(c.keyring ? std::optional<SessionKey>(test_key(3)) : std::nullopt));
        if (c.pending) set_pending("google", "T");
        complete_deep_link_login(*app, c.link);
        EXPECT_EQ(settings_opened, 1);
        EXPECT_FALSE(auth_snapshot(*auth).is_logged_in);
        if (!c.kind) {
            EXPECT_EQ(kept(), std::nullopt);
            EXPECT_TRUE(announced.empty());
            continue;
        }
        ASSERT_TRUE(kept());
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(announced[0]["kind"], *c.kind);
        EXPECT_EQ(announced[0]["error"], *kept());
    }
}

TEST_F(SignInFailure, ANewSignInOrACompletedOneClearsTheFailure) {
    auth->protector = std::make_shared<SessionProtector>(std::make_shared<FixedKeyStore>(std::nullopt));
    service.add_account("C", "final-1", "pid-1", "ann@example.test", "Ann");
    set_pending("google", "T");
    complete_deep_link_login(*app, "nimbrel://adb2c/api/auth?code=C&state=S");
    ASSERT_TRUE(kept());
    EXPECT_EQ(kept()->rfind("Failed to protect the session id: no keyring", 0), 0u) << *kept();
    EXPECT_EQ(asked(), nlohmann::json(sign_in_failure(*kept())));
    EXPECT_EQ(asked()["kind"], "no_keyring");

    // The next try starts: the old failure is no longer the news, also when the start fails.
    EXPECT_EQ(test::error_of(auth_login(*auth, "Google")), "Unsupported provider: Google");
    EXPECT_EQ(kept(), std::nullopt);
    EXPECT_EQ(asked(), nullptr);

    *auth->sign_in_error.lock() = "an older failure";
    auth->protector = std::make_shared<SessionProtector>(std::make_shared<FixedKeyStore>(test_key(3)));
    service.add_account("C2", "final-2", "pid-1", "ann@example.test", "Ann");
    set_pending("google", "T");
    complete_deep_link_login(*app, "nimbrel://adb2c/api/auth?code=C2&state=S");
    EXPECT_TRUE(auth_snapshot(*auth).is_logged_in);
    EXPECT_EQ(kept(), std::nullopt);
}

}  // namespace
}  // namespace nimbrel::account
