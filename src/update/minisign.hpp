#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

// Verification of minisign signatures: the updater's only gate between downloaded bytes and a
// program that runs. Ed25519 and BLAKE2b-512 come from OpenSSL.
namespace nimbrel::update::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads a public key given as the standard Base64 of the two-line key file (comment line, key
// line), as the raw key file text, or as the key line alone; the reason when it is none.
base::Result<PublicKey> parse_public_key(std::string_view text);

// Verifies the bytes against a signature file's text (four lines: untrusted comment, signature,
// trusted comment, global signature), also accepted as the Base64 of that text. Both signature
// algorithms minisign writes are taken: "Ed" (over the bytes) and "ED" (over their BLAKE2b-512).
// The key id must match and the trusted comment must carry a valid global signature. A success
// when the bytes are genuine; otherwise the reason.
base::Result<void> verify(const PublicKey& key, std::span<const std::uint8_t> message, std::string_view signature_text);

}  // namespace nimbrel::update::minisign
