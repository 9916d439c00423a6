#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "account/account_commands.hpp"
#include "account_fixture.hpp"
#include "framework/app.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/secret_service_store.hpp"

namespace nimbrel::account {
namespace {

using platform::linux_backend::secret_service_store;

struct SessionFile : ::testing::Test {
    test::TempDir dir;
    SessionProtector protector{std::make_shared<FixedKeyStore>(test_key(7))};
    std::filesystem::path file() const { return dir / "auth_session.json"; }
};

TEST_F(SessionFile, WrittenLayoutIsSealedPrivateAndReadsBack) {
    AuthSession s{"secret-session-42", "pid", "a@b.test", "Q\"uote \\ back \xc3\xa9", "google"};
    ASSERT_EQ(test::error_of(save_auth_session(dir.path(), s, protector)), std::nullopt);
    const std::string text = test::read_file(file());
    EXPECT_EQ(text.find("secret-session-42"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    auto doc = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto& [k, v] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "pelta_id", "email", "user_name", "provider"}));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
    EXPECT_EQ(text.substr(0, 17), "{\n  \"session_id\":");
    struct stat st {};
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir / "auth_session.json.tmp"));
    auto back = load_auth_session(dir.path(), protector);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->session_id, s.session_id);
    EXPECT_EQ(back->user_name, s.user_name);
    EXPECT_EQ(back->provider, "google");
}

TEST_F(SessionFile, FileVariants) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"session_id":"plain","pelta_id":"p","email":"e","user_name":"u","provider":"apple"})", "plain"},
        {R"({"provider":"x","user_name":"u","email":"e","pelta_id":"p","session_id":"any order","extra":1})", "any order"},
        {R"({"session_id":"no-provider","pelta_id":"p","email":"e","user_name":"u"})", "no-provider"},
        {R"({"session_id":"s","pelta_id":"p","user_name":"u"})", std::nullopt},
        {R"({"session_id":"s","pelta_id":"p","email":"e","email":"e","user_name":"u"})", std::nullopt},
        {R"({"session_id":"s","pelta_id":"p","email":1,"user_name":"u"})", std::nullopt},
        {R"({"session_id":"s",)", std::nullopt},
        {"", std::nullopt},
    };
    for (auto [text, id] : cases) {
        test::write_file(file(), text);
        auto s = load_auth_session(dir.path(), protector);
        EXPECT_EQ(s.has_value(), id.has_value()) << text;
        if (s && id) {
            EXPECT_EQ(s->session_id, *id) << text;
        }
        EXPECT_EQ(test::read_file(file()), text) << "the file stays as it was";
    }
    std::filesystem::remove(file());
    EXPECT_FALSE(load_auth_session(dir.path(), protector));
    // A plain id is read, and the next save seals it.
    test::write_file(file(), R"({"session_id":"plain-id","pelta_id":"p","email":"e","user_name":"u"})");
    auto s = load_auth_session(dir.path(), protector);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->provider, "");
    ASSERT_EQ(test::error_of(save_auth_session(dir.path(), *s, protector)), std::nullopt);
    EXPECT_EQ(test::read_file(file()).find("plain-id"), std::string::npos);
}

TEST_F(SessionFile, ASealedIdThatCannotBeOpenedIsNeverUsed) {
    ASSERT_EQ(test::error_of(save_auth_session(dir.path(), {"sid", "p", "e", "u", "google"}, protector)), std::nullopt);
    test::CapturedLog::instance().take();
    for (auto keys : {std::make_shared<FixedKeyStore>(test_key(8)), std::make_shared<FixedKeyStore>(std::nullopt)}) {
        SessionProtector other(keys);
        EXPECT_FALSE(load_auth_session(dir.path(), other));
    }
    std::string lines;
    for (auto& l : test::CapturedLog::instance().take()) lines += l + "\n";
    EXPECT_NE(lines.find("[Auth] The stored session cannot be opened"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("sid"), std::string::npos);
}

TEST_F(SessionFile, WriteFailuresWriteNothing) {
    auto missing = dir / "missing";
    EXPECT_EQ(test::error_of(save_auth_session(missing, {"s", "p", "e", "u", ""}, protector)), "No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(missing));
    SessionProtector no_keyring(std::make_shared<FixedKeyStore>(std::nullopt));
    auto error = test::error_of(save_auth_session(dir.path(), {"s", "p", "e", "u", ""}, no_keyring));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("Failed to protect the session id: no keyring", 0), 0u) << *error;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The real Secret Service client against a private session bus whose service folder has no
// secrets service (a normal session bus would start a keyring by itself).
TEST(SecretServiceKeys, WithoutAKeyringSignInEndsWithTheSaveTextAndWritesNothing) {
    test::TempDir bus;
    std::filesystem::create_directories(bus / "services");
    test::write_file(bus / "bus.conf", "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                       "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                       "<busconfig><type>session</type><listen>unix:tmpdir=" +
                                           bus.path().string() + "</listen><servicedir>" + (bus / "services").string() +
                                           "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                                           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                           "</busconfig>\n");
    const std::string cmd = "dbus-daemon --config-file=" + (bus / "bus.conf").string() +
                            " --fork --print-address=1 --print-pid=1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char address[512] = {0}, pid[64] = {0};
    ASSERT_TRUE(fgets(address, sizeof address, p));
    ASSERT_TRUE(fgets(pid, sizeof pid, p));
    pclose(p);
    std::string addr(address);
    addr.erase(addr.find_last_not_of("\n") + 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", addr.c_str(), 1);

    testing::ServiceDouble service;
    test::TempDir data;
    AuthManager auth;
    auth.data_dir = data.path();
    auth.service_base = service.base();
    auth.protector =
        std::make_shared<SessionProtector>(keyring_key_store(secret_service_store(std::chrono::milliseconds(5000))));
    auth.clock = std::make_shared<platform::fake::FakeClock>();
    auth.open_browser = [](const std::string&) { return base::Result<void>(); };
    ASSERT_EQ(test::error_of(auth_login(auth, "google")), std::nullopt);
    service.add_account("C", "final-9", "pid-9", "z@example.test", "Zed");
    auto outcome = handle_oauth_deeplink(auth, "nimbrel://adb2c/api/auth?code=C&state=S");
    kill(std::stoi(pid), SIGTERM);
    EXPECT_EQ(outcome.kind, DeepLinkOutcome::Kind::Failed);
    EXPECT_EQ(outcome.error.rfind("Failed to protect the session id: no keyring", 0), 0u) << outcome.error;
    EXPECT_TRUE(std::filesystem::is_empty(data.path()));
    EXPECT_FALSE(auth_snapshot(auth).is_logged_in);
}

// The real Secret Service of the test desktop (scripts/desktop-session unlocks one).
TEST(SecretServiceKeys, SealsAndOpensWithTheKeyringsKey) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    SessionProtector protector(keyring_key_store(secret_service_store()));
    auto sealed = protector.seal("id-123");
    const std::string error = test::error_of(sealed).value_or("");
    if (!sealed && error.find("no keyring") != std::string::npos) GTEST_SKIP() << error;
    ASSERT_TRUE(sealed) << error;
    EXPECT_EQ(sealed->find("id-123"), std::string::npos);
    // A second store (a later start) finds the same key.
    SessionProtector later(keyring_key_store(secret_service_store()));
    auto opened = later.open(*sealed);
    EXPECT_EQ(opened.kind, OpenedSession::Kind::Opened);
    EXPECT_EQ(opened.id, "id-123");
    EXPECT_EQ(later.open("plain").kind, OpenedSession::Kind::Plain);
}

struct SignOut : AccountFixture {
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    std::shared_ptr<diagnostics::Tracker> tracker = std::make_shared<diagnostics::Tracker>();
    int changed = 0;
    void SetUp() override {
        AccountFixture::SetUp();
        tracker->endpoint = service.base() + "/api/tracking/events";
        app->events().listen(kAuthChangedEvent, [this](const nlohmann::json& payload) {
            EXPECT_EQ(payload, true);
            ++changed;
        });
    }
};

TEST_F(SignOut, InItsThreeStatesAndWhenTheFileCannotGo) {
    struct Case {
        const char* name;
        bool signed_in;
        bool file;
    };
    for (const Case c : {Case{"signed in", true, true}, Case{"file deleted by hand", true, false},
                         Case{"signed out", false, false}}) {
        changed = 0;
        if (c.signed_in) *auth->session.lock() = AuthSession{"sid", "p", "e", "u", "google"};
        if (c.file) {
            ASSERT_EQ(test::error_of(save_auth_session(dir.path(), {"sid", "p", "e", "u", "google"}, *auth->protector)), std::nullopt);
        }
        set_pending("apple", "T");
        EXPECT_EQ(test::error_of(sign_out(*app, *auth, *tracker)), std::nullopt) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir / "auth_session.json")) << c.name;
        EXPECT_FALSE(auth_snapshot(*auth).is_logged_in) << c.name;
        EXPECT_EQ(changed, 1) << c.name;
        EXPECT_TRUE(pending()) << c.name << ": a sign-in started before still completes";
        EXPECT_TRUE(tracker->slot.snapshot()) << c.name << ": a tracker without session";
    }
    // A file that cannot be deleted would sign the user in again at the next start.
    *auth->session.lock() = AuthSession{"sid", "p", "e", "u", "google"};
    std::filesystem::create_directories(dir / "auth_session.json" / "blocker");
    changed = 0;
    auto error = test::error_of(sign_out(*app, *auth, *tracker));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("Could not delete the stored session: ", 0), 0u) << *error;
    EXPECT_TRUE(auth_snapshot(*auth).is_logged_in);
    EXPECT_EQ(changed, 0);
}

}  // namespace
}  // namespace nimbrel::account
