#pragma once
#include <libsecret/secret.h>

#include <string>

// The user's keyring (Secret Service) collection where new secrets go: the one under the alias
// "default". The session key and the sync password are both stored there.
namespace nimbrel::account {

// Why no collection could be written to.
enum class KeyringProblem {
    None,
    NoKeyring,  // no default collection (none exists, or the user declined to create one)
    Locked,     // the default collection stays locked
};

// The leading words of the error texts of each problem, which the settings window tells apart.
inline constexpr const char* kNoKeyringText = "no keyring";
inline constexpr const char* kKeyringLockedText = "keyring locked";

// An unlocked default collection (a reference owned here), or the problem and its description.
class WritableCollection {
public:
    WritableCollection() = default;
    WritableCollection(const WritableCollection&) = delete;
    WritableCollection& operator=(const WritableCollection&) = delete;
    WritableCollection(WritableCollection&& other) noexcept;
    WritableCollection& operator=(WritableCollection&& other) noexcept;
    ~WritableCollection();

    SecretCollection* collection = nullptr;
    KeyringProblem problem = KeyringProblem::None;
    std::string error;
};

// The default collection, unlocked. With ask_user the Secret Service asks the user the way
// desktop programs do: its own unlock prompt for a locked collection, its own create prompt when
// there is none, and the answer is awaited. Only a sign-in or a sync set-up the user started
// asks; start-up and background rounds never do, and then a locked or missing collection is an
// error at once.
WritableCollection default_collection_for_writing(SecretService* service, bool ask_user, GCancellable* cancel);

// "no keyring: <why>" or "keyring locked: <why>".
std::string keyring_problem_text(const WritableCollection& result);

// The message of a failed Secret Service call's error, which is freed; fallback when the call
// left none.
std::string take_secret_error(GError* error, const char* fallback);

}  // namespace nimbrel::account
