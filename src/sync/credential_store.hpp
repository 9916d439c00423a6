#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace nimbrel::sync {

// Where the sync password of an account is kept across restarts: one entry per account under
// the program's identifier, user "sync-password:<pelta_id>".
class CredentialStore {
public:
    struct Read {
        enum class Kind { Found, Missing, OpenFailed, ReadFailed } kind = Kind::Missing;
        std::string password;
        std::string error;  // the store's description (OpenFailed, ReadFailed)
    };
    virtual ~CredentialStore() = default;
    virtual Read get(const std::string& user) = 0;
    // The store's description of the failure, with open_failed telling which of the two steps
    // failed; nothing on success. An existing entry is replaced.
    virtual std::optional<std::string> set(const std::string& user, const std::string& password, bool& open_failed) = 0;
};

// The user's Secret Service. Every call runs on a helper thread and is given up after the time
// limit; nothing ever prompts or unlocks: a locked collection or item is an error.
std::shared_ptr<CredentialStore> secret_service_credentials(
    std::chrono::milliseconds time_limit = std::chrono::milliseconds(5000));

std::string sync_password_user(const std::string& pelta_id);

// "keyring: ..." or "keyring set: ..." as the commands report it; nothing on success.
std::optional<std::string> store_sync_password(CredentialStore& store, const std::string& pelta_id,
                                               const std::string& password);

}  // namespace nimbrel::sync
