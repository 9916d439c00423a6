#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nimbrel::sync {

// The two keys one sync password yields for one account. Never serialised, logged or written;
// both keys are overwritten with zeros whenever a value is destroyed or replaced.
struct SyncKeys {
    std::array<std::uint8_t, 32> enc_key{};
    std::array<std::uint8_t, 32> hmac_key{};
    // The account the keys were derived for: a round refuses keys of another account.
    std::string pelta_id;

    SyncKeys() = default;
    SyncKeys(const SyncKeys& other) = default;
    SyncKeys& operator=(const SyncKeys& other) = default;
    SyncKeys(SyncKeys&& other) noexcept;
    SyncKeys& operator=(SyncKeys&& other) noexcept;
    ~SyncKeys();

    void wipe();
};

// Both keys overwritten with zeros (OPENSSL_cleanse: the compiler may not drop it).
void zeroize_sync_keys(std::optional<SyncKeys>& keys);

// PBKDF2-HMAC-SHA256, 600,000 iterations, salted with the account id (and the account id with a
// fixed suffix for the second key). Slow on purpose: never call it on the main thread.
SyncKeys derive_sync_keys(std::string_view password, std::string_view account_id);
// The same with another iteration count, for the known-answer tests.
std::array<std::uint8_t, 32> pbkdf2_sha256(std::string_view password, std::string_view salt, unsigned iterations);

// The envelope: standard padded Base64 of 0x01, a fresh 12-byte nonce, the AES-256-GCM
// ciphertext and the 16-byte tag. The value, or the error text.
base::Result<std::string> encrypt_text(const SyncKeys& keys, std::string_view plain);
base::Result<std::string> decrypt_text(const SyncKeys& keys, std::string_view envelope);

base::Result<std::string> make_verification_blob(const SyncKeys& keys);
bool verify_sync_password(const SyncKeys& keys, std::string_view blob);

// Lower-case hexadecimal HMAC-SHA256 of the text under the keys' hmac_key.
std::string keyed_content_hash(const SyncKeys& keys, std::string_view text);

// The fixed values every installation shares (the blobs of one device are checked by all).
inline constexpr std::string_view kVerificationMarker = "nimbrel-e2e-aesgcm-1";
inline constexpr std::string_view kHmacSaltSuffix = ":hmac";
inline constexpr unsigned kPbkdf2Iterations = 600000;

}  // namespace nimbrel::sync
