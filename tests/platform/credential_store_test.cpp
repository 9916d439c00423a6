// The keyring as the account and sync code see it: the fake and the Secret Service backend must
// find, replace and keep apart entries alike, or tests on the fake prove nothing about the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "platform/fake/fake_credential_store.hpp"
#include "platform/linux/secret_service_store.hpp"

namespace nimbrel::platform {
namespace {

struct Backend {
    const char* name;
    std::function<std::shared_ptr<CredentialStore>()> make;
};

// The test's name shows the backend, not its bytes.
void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

class CredentialStoreContract : public ::testing::TestWithParam<Backend> {};

TEST_P(CredentialStoreContract, EntriesAreFoundReplacedAndKeptApartByTheirAttributes) {
    if (std::string(GetParam().name) == "secret_service" && !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "no session bus (scripts/desktop-session starts one with an unlocked keyring)";
    }
    auto store = GetParam().make();
    const std::string run = std::to_string(std::random_device{}());
    // The sync password's shape: the generic schema, found by its attributes alone.
    const auto account = [&](const std::string& who) {
        return SecretEntry{"org.freedesktop.Secret.Generic", false, {{"service", "nimbrel-test"}, {"username", who + run}}};
    };
    // The session key's shape: the program's own schema.
    const SecretEntry own{"com.tarnwick.nimbrel.ContractTest", true, {{"purpose", "contract-" + run}}};

    auto missing = store->read(account("a"), false);
    if (missing.outcome == SecretOutcome::Unavailable || missing.outcome == SecretOutcome::TimedOut) {
        GTEST_SKIP() << "no keyring in this session: " << missing.error;
    }
    EXPECT_EQ(missing.outcome, SecretOutcome::Missing) << missing.error;

    struct Step {
        const char* what;
        std::function<SecretAnswer()> call;
        SecretOutcome outcome;
        std::string secret;
    };
    const Step steps[] = {
        {"store a", [&] { return store->write(account("a"), "a", "first \xF0\x9F\x94\x91", true); }, SecretOutcome::Done, ""},
        {"read a", [&] { return store->read(account("a"), false); }, SecretOutcome::Done, "first \xF0\x9F\x94\x91"},
        {"replace a", [&] { return store->write(account("a"), "a", "second", true); }, SecretOutcome::Done, ""},
        {"read a again", [&] { return store->read(account("a"), false); }, SecretOutcome::Done, "second"},
        {"read b", [&] { return store->read(account("b"), false); }, SecretOutcome::Missing, ""},
        {"store b", [&] { return store->write(account("b"), "b", "bee", true); }, SecretOutcome::Done, ""},
        {"read b after", [&] { return store->read(account("b"), true); }, SecretOutcome::Done, "bee"},
        {"a is untouched", [&] { return store->read(account("a"), false); }, SecretOutcome::Done, "second"},
        {"add own", [&] { return store->write(own, "own", "key", false); }, SecretOutcome::Done, ""},
        {"read own", [&] { return store->read(own, false); }, SecretOutcome::Done, "key"},
        // Another schema name with the same attributes: not the entry, unless the name is ignored.
        {"other schema",
         [&] { return store->read(SecretEntry{"com.tarnwick.nimbrel.Other", true, own.attributes}, false); },
         SecretOutcome::Missing, ""},
        {"schema ignored",
         [&] { return store->read(SecretEntry{"com.tarnwick.nimbrel.Other", false, own.attributes}, false); },
         SecretOutcome::Done, "key"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        auto answer = step.call();
        EXPECT_EQ(answer.outcome, step.outcome) << answer.error;
        EXPECT_EQ(answer.secret, step.secret);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Backends, CredentialStoreContract,
    ::testing::Values(Backend{"fake", [] { return std::make_shared<fake::FakeCredentialStore>(); }},
                      Backend{"secret_service", [] { return linux_backend::secret_service_store(std::chrono::seconds(10)); }}),
    [](const ::testing::TestParamInfo<Backend>& param) { return std::string(param.param.name); });

// The fake's own controls, which the account and sync tests lean on: a locked entry is reported,
// not read, unless the user may be asked; a failure answers every call until cleared.
TEST(FakeCredentialStore, LockedEntriesAndFailuresAnswerAsTheKeyringWould) {
    fake::FakeCredentialStore store;
    const SecretEntry entry{"s", true, {{"k", "v"}}};
    ASSERT_EQ(store.write(entry, "l", "secret", true).outcome, SecretOutcome::Done);
    store.lock_all();
    EXPECT_EQ(store.read(entry, false).outcome, SecretOutcome::EntryLocked);
    EXPECT_EQ(store.read(entry, true).secret, "secret");
    store.fail_with(SecretAnswer{SecretOutcome::Unavailable, {}, "closed"});
    EXPECT_EQ(store.read(entry, false).error, "closed");
    EXPECT_EQ(store.write(entry, "l", "x", true).outcome, SecretOutcome::Unavailable);
    store.fail_with(std::nullopt);
    EXPECT_EQ(store.read(entry, false).secret, "secret");
    EXPECT_EQ(store.reads(), 4);
}

}  // namespace
}  // namespace nimbrel::platform
