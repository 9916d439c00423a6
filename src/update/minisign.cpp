#include "update/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "base/base64.hpp"

namespace nimbrel::update::minisign {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    try {
        return base::base64_decode(text);
    } catch (const base::Base64Error&) {
        return std::nullopt;
    }
}

// A file given as its Base64 becomes its text; a text that is already a key or signature file
// (it has a comment line) stays as it is.
std::string file_text(std::string_view text) {
    if (text.rfind("untrusted comment:", 0) == 0) return std::string(text);
    std::string compact;
    for (char c : text) {
        if (c != '\n' && c != '\r' && c != ' ') compact += c;
    }
    if (auto bytes = decode(compact)) return std::string(bytes->begin(), bytes->end());
    return std::string(text);
}

bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> sig) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace

base::Result<PublicKey> parse_public_key(std::string_view text) {
    std::string whole = file_text(text);
    // The key line alone is Base64 too, of the 42 key bytes rather than of a file.
    if (auto raw = decode(text.substr(0, text.find_first_of("\r\n"))); raw && raw->size() == 42) {
        whole = std::string(text);
    }
    std::string_view key_line;
    for (auto line : split_lines(whole)) {
        if (line.empty() || line.rfind("untrusted comment:", 0) == 0) continue;
        key_line = line;
        break;
    }
    auto bytes = decode(key_line);
    if (!bytes || bytes->size() != 42) return base::failure("the public key is not a minisign public key");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return base::failure("the public key's algorithm is not Ed25519");
    PublicKey key;
    std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
    std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
    return key;
}

base::Result<void> verify(const PublicKey& key, std::span<const std::uint8_t> message, std::string_view signature_text) {
    const std::string whole = file_text(signature_text);
    const auto lines = split_lines(whole);
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(kTrustedPrefix, 0) != 0) {
        return base::failure("the signature is not a minisign signature");
    }
    auto sig = decode(lines[1]);
    if (!sig || sig->size() != 74) return base::failure("the signature is not a minisign signature");
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy) return base::failure("the signature's algorithm is not supported");
    if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
        return base::failure("the signature was made with another key than the trusted one");
    }
    const std::span<const std::uint8_t> signature(sig->data() + 10, 64);
    bool valid = false;
    if (prehashed) {
        auto digest = blake2b512(message);
        valid = digest && ed25519_verify(key, *digest, signature);
    } else {
        valid = ed25519_verify(key, message, signature);
    }
    if (!valid) return base::failure("the signature does not match the downloaded file");

    // The trusted comment is signed together with the signature itself.
    auto global = decode(lines[3]);
    if (!global || global->size() != 64) return base::failure("the trusted comment's signature is malformed");
    const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
    std::vector<std::uint8_t> signed_comment(signature.begin(), signature.end());
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (!ed25519_verify(key, signed_comment, *global)) return base::failure("the trusted comment's signature does not match");
    return {};
}

}  // namespace nimbrel::update::minisign
