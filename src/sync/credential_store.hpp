#pragma once
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/credential_store.hpp"

namespace nimbrel::sync {

// The sync password of an account is kept across restarts in the user's keyring: one entry per
// account in the generic password schema, service the program's identifier, user
// "sync-password:<pelta_id>".
std::string sync_password_user(const std::string& pelta_id);

struct SyncPasswordRead {
    enum class Kind { Found, Missing, OpenFailed, ReadFailed } kind = Kind::Missing;
    std::string password;
    std::string error;  // the keyring's description (OpenFailed, ReadFailed)
};
// A read never asks the user (background rounds read too): a locked entry is ReadFailed.
SyncPasswordRead read_sync_password(platform::CredentialStore& store, const std::string& pelta_id);

// Stores (replaces) the account's password. A store is always a step the user took (sync set-up,
// unlock, reset): the keyring may ask to unlock or create its default collection. "keyring: ..."
// when the keyring could not be opened or "keyring set: ..." when the entry could not be written,
// as the commands report it.
base::Result<void> store_sync_password(platform::CredentialStore& store, const std::string& pelta_id,
                                       const std::string& password);

}  // namespace nimbrel::sync
