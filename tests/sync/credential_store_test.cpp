#include <gtest/gtest.h>

#include <random>

#include "support/private_secret_service.hpp"
#include "support/result_text.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "sync/credential_store.hpp"

namespace nimbrel::sync {
namespace {

using platform::linux_backend::secret_service_store;

// The user's Secret Service (the private desktop's unlocked keyring): one entry per account,
// replaced in place, read back; another account's entry is a different one.
TEST(SecretServiceCredentials, StoresReplacesAndReadsPerAccount) {
    auto store = secret_service_store(std::chrono::seconds(10));
    const std::string account = "test-" + std::to_string(std::random_device{}());
    auto missing = read_sync_password(*store, account);
    if (missing.kind == SyncPasswordRead::Kind::OpenFailed) {
        GTEST_SKIP() << "no Secret Service in this session: " << missing.error;
    }
    EXPECT_EQ(missing.kind, SyncPasswordRead::Kind::Missing) << missing.error;
    ASSERT_EQ(nimbrel::test::error_of(store_sync_password(*store, account, "first \xF0\x9F\x94\x91")), std::nullopt);
    auto first = read_sync_password(*store, account);
    EXPECT_EQ(first.kind, SyncPasswordRead::Kind::Found);
    EXPECT_EQ(first.password, "first \xF0\x9F\x94\x91");
    ASSERT_EQ(nimbrel::test::error_of(store_sync_password(*store, account, "second")), std::nullopt);
    EXPECT_EQ(read_sync_password(*store, account).password, "second");
    EXPECT_EQ(read_sync_password(*store, account + "-other").kind, SyncPasswordRead::Kind::Missing);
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
        auto store = secret_service_store(std::chrono::seconds(10), std::chrono::seconds(10));
        EXPECT_EQ(nimbrel::test::error_of(store_sync_password(*store, "acct", "pw")), c.error);
        EXPECT_EQ(keyring.questions(), c.questions);
        if (c.error) continue;
        // The keyring locks again; a read only reports it.
        keyring.lock_all();
        auto read = read_sync_password(*store, "acct");
        EXPECT_EQ(read.kind, SyncPasswordRead::Kind::ReadFailed);
        EXPECT_EQ(read.error, "the keyring entry is locked");
        EXPECT_EQ(keyring.questions(), c.questions) << "a read asked the user";
    }
}

}  // namespace
}  // namespace nimbrel::sync
