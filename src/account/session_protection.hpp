#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/credential_store.hpp"

namespace nimbrel::account {

// The start of every sealing failure's text.
inline constexpr const char* kProtectFailedText = "Failed to protect the session id";

// The leading words of the error texts of a keyring that is missing or locked, which the settings
// window tells apart.
inline constexpr const char* kNoKeyringText = "no keyring";
inline constexpr const char* kKeyringLockedText = "keyring locked";

using SessionKey = std::array<std::uint8_t, 32>;

// Where the per-user key that protects the stored session id lives.
class SessionKeyStore {
public:
    virtual ~SessionKeyStore() = default;
    // The key; with create, one is made and stored when there is none yet. The reason when no
    // usable keyring answers.
    virtual base::Result<SessionKey> key(bool create) = 0;
};

// The key in the user's keyring (the platform's credential store), in the program's own schema
// "com.tarnwick.nimbrel.SessionKey" with purpose "session-id-key". Reading the key (at start)
// never prompts. Making it (a sign-in the user started) lets the keyring ask the user to unlock a
// locked default collection or to create a missing one; a collection that stays locked fails
// with "keyring locked: ...", a missing one with "no keyring: ...". A key found or made is kept
// for the life of the store.
std::shared_ptr<SessionKeyStore> keyring_key_store(std::shared_ptr<platform::CredentialStore> keyring);

// What a stored session_id value turned out to be.
struct OpenedSession {
    enum class Kind {
        Plain,       // not a sealed value: the id itself, as older files held it
        Opened,      // a sealed value opened with the key
        Unopenable,  // a sealed value the key cannot open (keyring reset or missing)
    };
    Kind kind = Kind::Plain;
    std::string id;
};

// The session id at rest: AES-256-GCM under the key store's key. The sealed form is standard
// padded Base64 of "NBS1" (format and version), a 12-byte nonce, the ciphertext and the 16-byte
// tag, so a reader tells it from a plain id.
class SessionProtector {
public:
    explicit SessionProtector(std::shared_ptr<SessionKeyStore> keys) : keys_(std::move(keys)) {}
    // The sealed text, or the reason it cannot be sealed (no keyring: nothing may be written).
    base::Result<std::string> seal(std::string_view id) const;
    OpenedSession open(std::string_view stored) const;

private:
    std::shared_ptr<SessionKeyStore> keys_;
};

}  // namespace nimbrel::account
