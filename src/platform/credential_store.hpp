#pragma once
#include <string>
#include <utility>
#include <vector>

namespace nimbrel::platform {

// An entry of the user's keyring: the schema it is stored under and the attributes it is found by.
struct SecretEntry {
    std::string schema;
    // False: an entry another program stored with the same attributes under another schema name
    // is found too (the generic password schema many keyring clients share).
    bool match_schema = true;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// What a call to the keyring found or did.
enum class SecretOutcome {
    Done,           // read: found, the secret with it; write: stored
    Missing,        // read: no entry
    EntryLocked,    // read: only locked entries
    Unavailable,    // the keyring could not be reached
    NoKeyring,      // write: no default collection (none exists, or the user declined to create one)
    KeyringLocked,  // write: the default collection stays locked
    Failed,         // the search or the write itself failed
    TimedOut,       // the keyring did not answer in time
};

struct SecretAnswer {
    SecretOutcome outcome = SecretOutcome::Missing;
    std::string secret;
    // The keyring's description of a failure; empty when it gave none.
    std::string error;
};

// The user's keyring. Every call blocks until the keyring answers or its time limit passes.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The secret of the first unlocked entry that matches. Only with ask_user (a step the user
    // took) may the keyring ask to unlock a locked one; otherwise a locked entry is EntryLocked.
    virtual SecretAnswer read(const SecretEntry& entry, bool ask_user) = 0;
    // Stores the secret under the entry and label in the keyring's default collection; with
    // replace an entry of the same attributes is overwritten, otherwise another one is added.
    // Always a step the user took: the keyring may ask to unlock its default collection or to
    // create a missing one, and the answer is awaited.
    virtual SecretAnswer write(const SecretEntry& entry, const std::string& label, const std::string& secret,
                               bool replace) = 0;
};

}  // namespace nimbrel::platform
