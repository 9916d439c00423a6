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

// The user's Secret Service. Every call runs on a helper thread and is given up after its time
// limit. A read (also in background rounds) never prompts: a locked item is an error. A store is
// always a step the user took (sync set-up, unlock, reset): the Secret Service may ask to unlock
// a locked default collection or to create a missing one, and the answer is awaited up to
// prompt_time_limit.
std::shared_ptr<CredentialStore> secret_service_credentials(
    std::chrono::milliseconds time_limit = std::chrono::milliseconds(5000),
    std::chrono::milliseconds prompt_time_limit = std::chrono::minutes(2));

std::string sync_password_user(const std::string& pelta_id);

// "keyring: ..." or "keyring set: ..." as the commands report it; nothing on success.
std::optional<std::string> store_sync_password(CredentialStore& store, const std::string& pelta_id,
                                               const std::string& password);

}  // namespace nimbrel::sync
