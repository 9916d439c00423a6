// The session key against a stand-in Secret Service on a private bus: a sign-in lets the keyring
// ask the user to unlock or create the default collection, and only a sign-in does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/account_commands.hpp"
#include "account/session_protection.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "support/private_secret_service.hpp"
#include "support/result_text.hpp"

namespace nimbrel::account {
namespace {

using platform::linux_backend::secret_service_store;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

test::PrivateSecretService& standin_keyring() {
    auto& k = test::PrivateSecretService::get();
    if (!k.error().empty()) ADD_FAILURE() << k.error();
    return k;
}

bool stored_a_key(test::PrivateSecretService& k) {
    for (const auto& line : k.calls()) {
        if (line == "CreateItem Nimbrel session key") return true;
    }
    return false;
}

TEST(KeyringPrompts, ASignInAsksTheKeyringToUnlockOrCreateAndWordsWhatStays) {
    struct Case {
        const char* state;
        std::vector<std::string> questions;
        bool sealed;
        const char* error_start;  // when not sealed
        const char* kind;
    };
    const Case cases[] = {
        {"unlocked", {}, true, "", ""},
        {"locked", {"Unlock", "Prompt"}, true, "", ""},
        {"missing", {"CreateCollection", "Prompt"}, true, "", ""},
        {"locked-dismissed", {"Unlock", "Prompt"}, false, "Failed to protect the session id: keyring locked: ",
         "keyring_locked"},
        {"missing-dismissed", {"CreateCollection", "Prompt"}, false, "Failed to protect the session id: no keyring: ",
         "no_keyring"},
    };
    auto& k = standin_keyring();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        k.reset(c.state);
        // A new store each time: one keeps a key it found for the life of the process.
        SessionProtector protector(keyring_key_store(secret_service_store(std::chrono::seconds(10), std::chrono::seconds(10))));
        auto sealed = protector.seal("session-42");
        const std::string error = test::error_of(sealed).value_or("");
        EXPECT_EQ(k.questions(), c.questions);
        EXPECT_EQ(sealed.has_value(), c.sealed) << error;
        EXPECT_EQ(stored_a_key(k), c.sealed);
        if (c.sealed) {
            // The key made behind the prompt opens the session again.
            EXPECT_EQ(protector.open(*sealed).id, "session-42");
        } else {
            EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
            EXPECT_EQ(sign_in_failure(error)["kind"], c.kind);
        }
    }
}

// Reading the key at start never asks: a keyring locked since leaves the session closed until
// the next sign-in.
TEST(KeyringPrompts, ReadingTheKeyAtStartNeverAsks) {
    auto& k = standin_keyring();
    k.reset("unlocked");
    auto sealed = SessionProtector(keyring_key_store(secret_service_store())).seal("session-7");
    ASSERT_TRUE(sealed) << sealed.error();
    k.lock_all();
    SessionProtector later(keyring_key_store(secret_service_store()));
    EXPECT_EQ(later.open(*sealed).kind, OpenedSession::Kind::Unopenable);
    EXPECT_THAT(k.questions(), IsEmpty());
}

// The account tab words a keyring that is missing or locked; any other failure, also one whose
// text merely mentions a keyring, is shown as its text.
TEST(KeyringPrompts, TheKindOfAFailureComesFromTheSealingText) {
    const std::pair<std::string, const char*> cases[] = {
        {"Failed to protect the session id: no keyring: Secret Service unavailable", "no_keyring"},
        {"Failed to protect the session id: no keyring: the Secret Service did not answer in time", "no_keyring"},
        {"Failed to protect the session id: keyring locked: the default collection was not unlocked", "keyring_locked"},
        {"Failed to protect the session id: encryption failed", "failed"},
        {"is_login returned status 401 Unauthorized", "failed"},
        {"Auth request failed: no keyring: a server's words", "failed"},
    };
    for (const auto& [error, kind] : cases) {
        auto failure = sign_in_failure(error);
        EXPECT_EQ(failure["kind"], kind) << error;
        EXPECT_EQ(failure["error"], error);
        std::vector<std::string> keys;
        for (const auto& [key, value] : failure.items()) keys.push_back(key);
        EXPECT_THAT(keys, ElementsAre("kind", "error"));
    }
}

}  // namespace
}  // namespace nimbrel::account
