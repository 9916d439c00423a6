#include <gtest/gtest.h>

#include "account/account_commands.hpp"
#include "support/temp_dir.hpp"
#include "sync_fixture.hpp"
#include "support/result_text.hpp"

namespace nimbrel::sync::test {
namespace {

using nlohmann::json;

using SyncCommands = SyncFixture;

std::optional<std::string> server_blob(const testing::ServiceDouble& service) {
    auto store = testing::sync_store(service);
    if (!store.contains(kAccount) || store[kAccount]["blob"].is_null()) return std::nullopt;
    return store[kAccount]["blob"].get<std::string>();
}

TEST_F(SyncCommands, SignedOutCommandsRefuseBeforeAnyRequest) {
    auto d = device("", "");
    for (auto [command, key] : {std::pair{"setup_sync_encryption", "password"}, {"unlock_sync", "password"},
                                {"reset_sync_encryption", "newPassword"}}) {
        auto a = d->call(command, {{key, "pw"}});
        EXPECT_FALSE(a.ok) << command;
        EXPECT_EQ(a.value, "Not logged in") << command;
    }
    d->enable();
    auto status = d->call("get_sync_status");
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.value, json::parse(R"({"is_logged_in":false,"sync_enabled":true,"has_crypto":false})"));
    install_keys(*d->manager, derive_sync_keys("pw", ""));
    EXPECT_EQ(nimbrel::test::error_of(d->round()), "Not logged in");
    EXPECT_EQ(sync_requests(), 0u);
    EXPECT_TRUE(d->passwords().empty());
}

TEST_F(SyncCommands, SetupOnANewAccountThenASecondDeviceJoinsOrIsRefused) {
    auto a = device("sess-a");
    auto r = a->call("setup_sync_encryption", {{"password", "hunter2"}});
    ASSERT_TRUE(r.ok) << r.value;
    auto blob = server_blob(service);
    ASSERT_TRUE(blob);
    EXPECT_TRUE(verify_sync_password(derive_sync_keys("hunter2", kAccount), *blob));
    EXPECT_EQ(a->passwords().at("sync-password:acct-42"), "hunter2");
    EXPECT_EQ(a->call("get_sync_status").value, json::parse(R"({"is_logged_in":true,"sync_enabled":true,"has_crypto":true})"));
    EXPECT_NE(nimbrel::test::read_file(a->data_dir() / "settings.json").find("\"sync_enabled\": true"), std::string::npos);
    EXPECT_EQ(log_lines("[Sync] Encryption setup complete for acct-42").size(), 1u);

    // A second device with a wrong password: refused, nothing changes anywhere.
    auto b = device("sess-b");
    auto wrong = b->call("setup_sync_encryption", {{"password", "hunter3"}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.value,
              "A different sync password is already set for this account: enter that password, or reset it");
    EXPECT_EQ(server_blob(service), blob);
    EXPECT_FALSE(b->has_crypto());
    EXPECT_FALSE(b->settings->lock()->sync_enabled);
    EXPECT_TRUE(b->passwords().empty());

    // With the right one it joins: same keys, the blob is not replaced.
    auto right = b->call("setup_sync_encryption", {{"password", "hunter2"}});
    ASSERT_TRUE(right.ok) << right.value;
    EXPECT_EQ(server_blob(service), blob);
    EXPECT_TRUE(b->has_crypto());
    EXPECT_EQ(a->manager->keys.lock()->value().enc_key, b->manager->keys.lock()->value().enc_key);
    EXPECT_EQ(a->manager->keys.lock()->value().hmac_key, b->manager->keys.lock()->value().hmac_key);
    EXPECT_TRUE(service.requests(kVerificationPath).size() == 4u);  // GET+PUT, GET, GET: no second PUT
    std::size_t puts = 0;
    for (auto& q : service.requests(kVerificationPath)) puts += q["method"] == "PUT";
    EXPECT_EQ(puts, 1u);
}

TEST_F(SyncCommands, UnlockChecksTheServicesBlob) {
    auto d = device();
    // Never set up.
    auto none = d->call("unlock_sync", {{"password", "pw"}});
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.value, "No verification blob on server (encryption not set up)");
    // An empty blob is present and verifies nothing.
    ASSERT_TRUE(api_call("PUT", service.base(), kVerificationPath, "sess-a", verification_blob_body("")));
    auto empty = d->call("unlock_sync", {{"password", "pw"}});
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.value, false);

    auto keys = derive_sync_keys("right", kAccount);
    ASSERT_TRUE(api_call("PUT", service.base(), kVerificationPath, "sess-a",
                         verification_blob_body(*make_verification_blob(keys))));
    auto wrong = d->call("unlock_sync", {{"password", "wrong"}});
    ASSERT_TRUE(wrong.ok);
    EXPECT_EQ(wrong.value, false);
    EXPECT_FALSE(d->has_crypto());
    EXPECT_TRUE(d->passwords().empty());
    auto right = d->call("unlock_sync", {{"password", "right"}});
    ASSERT_TRUE(right.ok);
    EXPECT_EQ(right.value, true);
    EXPECT_TRUE(d->has_crypto());
    EXPECT_FALSE(d->settings->lock()->sync_enabled);  // unlocking does not turn sync on
    EXPECT_EQ(d->passwords().at("sync-password:acct-42"), "right");

    // A keyring that cannot be opened: the error, nothing installed.
    auto e = device();
    e->credentials->fail_with(platform::SecretAnswer{platform::SecretOutcome::Unavailable, {}, "test keyring closed"});
    auto closed = e->call("unlock_sync", {{"password", "right"}});
    EXPECT_FALSE(closed.ok);
    EXPECT_EQ(closed.value, "keyring: test keyring closed");
    EXPECT_FALSE(e->has_crypto());
}

TEST_F(SyncCommands, ResetKeepsTheDeviceAndDisableKeepsThePassword) {
    auto d = device();
    ASSERT_TRUE(d->call("setup_sync_encryption", {{"password", "one"}}).ok);
    d->add_text("before reset");
    ASSERT_TRUE(d->round().has_value());
    const auto device_id = d->state("device_id");
    ASSERT_TRUE(device_id);
    EXPECT_EQ(testing::sync_store(service)[kAccount]["clips"].size(), 1u);

    ASSERT_TRUE(d->call("reset_sync_encryption", {{"newPassword", "two"}}).ok);
    EXPECT_EQ(d->state("last_sync_cursor"), "");
    EXPECT_EQ(d->state("last_push_cursor"), "");
    EXPECT_EQ(d->state("device_id"), device_id);
    EXPECT_EQ(d->state("device_registered"), "1");
    auto store = testing::sync_store(service)[kAccount];
    EXPECT_TRUE(store["clips"].empty());
    EXPECT_TRUE(verify_sync_password(derive_sync_keys("two", kAccount), store["blob"].get<std::string>()));
    EXPECT_EQ(d->passwords().at("sync-password:acct-42"), "two");

    // The next round pushes everything again and registers nothing.
    auto again = d->round();
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->pushed, 1u);
    EXPECT_EQ(service.requests("/api/nimbrel/devices/register").size(), 1u);

    ASSERT_TRUE(d->call("disable_sync").ok);
    EXPECT_FALSE(d->has_crypto());
    EXPECT_FALSE(d->settings->lock()->sync_enabled);
    EXPECT_EQ(d->passwords().at("sync-password:acct-42"), "two");
    EXPECT_EQ(d->call("get_sync_status").value, json::parse(R"({"is_logged_in":true,"sync_enabled":false,"has_crypto":false})"));
}

TEST_F(SyncCommands, StartUpRestoreAndAccountChanges) {
    // Sync on, password stored, session valid: keys restored.
    auto d = device();
    d->enable();
    ASSERT_EQ(nimbrel::test::error_of(store_sync_password(*d->credentials, "acct-42", "pw")), std::nullopt);
    restore_sync_session(d->app);
    EXPECT_TRUE(d->has_crypto());
    EXPECT_EQ(d->manager->keys.lock()->value().enc_key, derive_sync_keys("pw", kAccount).enc_key);
    EXPECT_EQ(log_lines("[Sync] Auto-loaded crypto from keychain for acct-42").size(), 1u);

    // No password stored: the warning, no keys.
    auto e = device();
    e->enable();
    restore_sync_session(e->app);
    EXPECT_FALSE(e->has_crypto());
    EXPECT_EQ(log_lines("[Sync] Sync enabled but no password in keychain").size(), 1u);

    // A session the service does not know: signed in still, no keys, the keyring not even read.
    auto f = device("sess-unknown");
    f->enable();
    ASSERT_EQ(nimbrel::test::error_of(store_sync_password(*f->credentials, "acct-42", "pw")), std::nullopt);
    restore_sync_session(f->app);
    EXPECT_FALSE(f->has_crypto());
    EXPECT_EQ(f->credentials->reads(), 0);
    EXPECT_TRUE(account::auth_snapshot(*f->auth).is_logged_in);
    EXPECT_EQ(log_lines("[Auth] Session validation failed: ").size(), 1u);

    // Sign-out wipes the keys; the same account signing in again resumes from the keyring.
    d->fake.env->set("NIMBREL_API_BASE", service.base());
    clear_keys(*d->manager);
    start_sync(*d->app);  // the listeners and the restore task (the manager stays)
    auto manager = d->app->state().try_get<SyncManager>();
    ASSERT_EQ(manager, d->manager);
    for (int i = 0; i < 500 && !has_keys(*manager); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(has_keys(*manager));
    *d->auth->session.lock() = std::nullopt;
    d->app->events().emit(account::kAuthChangedEvent, true);
    for (int i = 0; i < 200 && has_keys(*manager); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(has_keys(*manager));
    *d->auth->session.lock() = account::AuthSession{"sess-a", kAccount, "a@b.c", "A", "google"};
    d->app->events().emit(account::kAuthChangedEvent, true);
    for (int i = 0; i < 500 && !has_keys(*manager); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(has_keys(*manager));
}

}  // namespace
}  // namespace nimbrel::sync::test
