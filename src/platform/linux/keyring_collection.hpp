#pragma once
#include <libsecret/secret.h>

#include <string>

#include "platform/credential_store.hpp"

// The user's keyring (Secret Service) collection where new secrets go: the one under the alias
// "default".
namespace nimbrel::platform::linux_backend {

// An unlocked default collection (a reference owned here), or the problem (NoKeyring,
// KeyringLocked) and its description.
class WritableCollection {
public:
    WritableCollection() = default;
    WritableCollection(const WritableCollection&) = delete;
    WritableCollection& operator=(const WritableCollection&) = delete;
    WritableCollection(WritableCollection&& other) noexcept;
    WritableCollection& operator=(WritableCollection&& other) noexcept;
    ~WritableCollection();

    SecretCollection* collection = nullptr;
    SecretOutcome problem = SecretOutcome::Done;
    std::string error;
};

// The default collection, unlocked. With ask_user the Secret Service asks the user the way
// desktop programs do: its own unlock prompt for a locked collection, its own create prompt when
// there is none, and the answer is awaited. Only a sign-in or a sync set-up the user started
// asks; start-up and background rounds never do, and then a locked or missing collection is an
// error at once.
WritableCollection default_collection_for_writing(SecretService* service, bool ask_user, GCancellable* cancel);

// The message of a failed Secret Service call's error, which is freed; fallback when the call
// left none.
std::string take_secret_error(GError* error, const char* fallback);

}  // namespace nimbrel::platform::linux_backend
