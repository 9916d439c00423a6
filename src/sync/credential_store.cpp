#include "sync/credential_store.hpp"

#include "base/identity.hpp"

namespace nimbrel::sync {
namespace {

platform::SecretEntry sync_password_entry(const std::string& pelta_id) {
    // The generic schema other keyring clients use for service/user entries.
    return {"org.freedesktop.Secret.Generic", false,
            {{"service", base::kIdentifier}, {"username", sync_password_user(pelta_id)}}};
}

}  // namespace

std::string sync_password_user(const std::string& pelta_id) { return "sync-password:" + pelta_id; }

SyncPasswordRead read_sync_password(platform::CredentialStore& store, const std::string& pelta_id) {
    using Kind = SyncPasswordRead::Kind;
    auto read = store.read(sync_password_entry(pelta_id), false);
    switch (read.outcome) {
        case platform::SecretOutcome::Done: return {Kind::Found, std::move(read.secret), {}};
        case platform::SecretOutcome::Missing: return {Kind::Missing, {}, {}};
        case platform::SecretOutcome::EntryLocked: return {Kind::ReadFailed, {}, "the keyring entry is locked"};
        case platform::SecretOutcome::Failed: return {Kind::ReadFailed, {}, std::move(read.error)};
        default: return {Kind::OpenFailed, {}, std::move(read.error)};
    }
}

base::Result<void> store_sync_password(platform::CredentialStore& store, const std::string& pelta_id,
                                       const std::string& password) {
    const auto user = sync_password_user(pelta_id);
    const auto label = std::string(base::kIdentifier) + " " + user;
    auto written = store.write(sync_password_entry(pelta_id), label, password, true);
    switch (written.outcome) {
        case platform::SecretOutcome::Done: return {};
        case platform::SecretOutcome::Failed:
            return base::failure("keyring set: " +
                                 (written.error.empty() ? "the password could not be stored" : written.error));
        default: return base::failure("keyring: " + written.error);
    }
}

}  // namespace nimbrel::sync
