#include <gtest/gtest.h>

#include <random>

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

}  // namespace
}  // namespace nimbrel::sync
