#include <gtest/gtest.h>

#include <random>

#include "support/private_secret_service.hpp"
#include "sync/credential_store.hpp"

namespace nimbrel::sync {
namespace {

// The user's Secret Service (the private desktop's unlocked keyring): one entry per account,
// replaced in place, read back; another account's entry is a different one.
TEST(SecretServiceCredentials, StoresReplacesAndReadsPerAccount) {
    auto store = secret_service_credentials(std::chrono::seconds(10));
    const std::string account = "test-" + std::to_string(std::random_device{}());
    auto missing = store->get(sync_password_user(account));
    if (missing.kind == CredentialStore::Read::Kind::OpenFailed) {
        GTEST_SKIP() << "no Secret Service in this session: " << missing.error;
    }
    EXPECT_EQ(missing.kind, CredentialStore::Read::Kind::Missing) << missing.error;
    ASSERT_EQ(store_sync_password(*store, account, "first \xF0\x9F\x94\x91"), std::nullopt);
    auto first = store->get(sync_password_user(account));
    EXPECT_EQ(first.kind, CredentialStore::Read::Kind::Found);
    EXPECT_EQ(first.password, "first \xF0\x9F\x94\x91");
    ASSERT_EQ(store_sync_password(*store, account, "second"), std::nullopt);
    EXPECT_EQ(store->get(sync_password_user(account)).password, "second");
    EXPECT_EQ(store->get(sync_password_user(account + "-other")).kind, CredentialStore::Read::Kind::Missing);
}

// Against a stand-in Secret Service on a private bus: storing the password (always a step the
// user took) lets the keyring ask to unlock or create its default collection; reading it (also in
// background rounds) never asks.
TEST(SecretServiceCredentials, StoringAsksTheKeyringReadingNever) {
    auto& keyring = test::PrivateSecretService::get();
    ASSERT_EQ(keyring.error(), "");
    struct Case {
        const char* state;
        std::vector<std::string> questions;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"locked", {"Unlock", "Prompt"}, std::nullopt},
        {"missing", {"CreateCollection", "Prompt"}, std::nullopt},
        {"locked-dismissed", {"Unlock", "Prompt"}, "keyring: the default collection was not unlocked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        keyring.reset(c.state);
        auto store = secret_service_credentials(std::chrono::seconds(10), std::chrono::seconds(10));
        EXPECT_EQ(store_sync_password(*store, "acct", "pw"), c.error);
        EXPECT_EQ(keyring.questions(), c.questions);
        if (c.error) continue;
        // The keyring locks again; a read only reports it.
        keyring.lock_all();
        auto read = store->get(sync_password_user("acct"));
        EXPECT_EQ(read.kind, CredentialStore::Read::Kind::ReadFailed);
        EXPECT_EQ(read.error, "the keyring entry is locked");
        EXPECT_EQ(keyring.questions(), c.questions) << "a read asked the user";
    }
}

}  // namespace
}  // namespace nimbrel::sync
