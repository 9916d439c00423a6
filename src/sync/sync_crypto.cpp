#include "sync/sync_crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "base/base64.hpp"
#include "clipboard/content_hash.hpp"

namespace nimbrel::sync {
namespace {

constexpr std::uint8_t kVersion = 0x01;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kMinEnvelope = 1 + kNonceBytes + kTagBytes;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

std::string openssl_error(const char* fallback) {
    const unsigned long code = ERR_get_error();
    if (code == 0) return fallback;
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

// Where the UTF-8 of the bytes breaks, or nothing when it is valid.
std::optional<std::string> utf8_fault(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
        }
        if (i + len > n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(i);
        }
        i += len;
    }
    return std::nullopt;
}

}  // namespace

SyncKeys::SyncKeys(SyncKeys&& other) noexcept
    : enc_key(other.enc_key), hmac_key(other.hmac_key), pelta_id(std::move(other.pelta_id)) {
    other.wipe();
}

SyncKeys& SyncKeys::operator=(SyncKeys&& other) noexcept {
    if (this != &other) {
        enc_key = other.enc_key;
        hmac_key = other.hmac_key;
        pelta_id = std::move(other.pelta_id);
        other.wipe();
    }
    return *this;
}

SyncKeys::~SyncKeys() { wipe(); }

void SyncKeys::wipe() {
    OPENSSL_cleanse(enc_key.data(), enc_key.size());
    OPENSSL_cleanse(hmac_key.data(), hmac_key.size());
}

void zeroize_sync_keys(std::optional<SyncKeys>& keys) {
    if (keys) keys->wipe();
}

std::array<std::uint8_t, 32> pbkdf2_sha256(std::string_view password, std::string_view salt, unsigned iterations) {
    std::array<std::uint8_t, 32> out{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
        // Only an allocation failure inside the library gets here.
        throw std::runtime_error("PBKDF2 unavailable");
    }
    return out;
}

SyncKeys derive_sync_keys(std::string_view password, std::string_view account_id) {
    SyncKeys keys;
    keys.pelta_id = std::string(account_id);
    keys.enc_key = pbkdf2_sha256(password, account_id, kPbkdf2Iterations);
    std::string salt(account_id);
    salt += kHmacSaltSuffix;
    keys.hmac_key = pbkdf2_sha256(password, salt, kPbkdf2Iterations);
    return keys;
}

base::Result<std::string> encrypt_text(const SyncKeys& keys, std::string_view plain) {
    // The cipher's own limit for one message under one nonce.
    if (plain.size() > (std::size_t{1} << 36) - 32 || plain.size() > static_cast<std::size_t>(INT32_MAX) - 64) {
        return base::failure("encrypt: aead::Error");
    }
    std::vector<std::uint8_t> out(kMinEnvelope + plain.size());
    out[0] = kVersion;
    unsigned char* nonce = out.data() + 1;
    // No envelope without a fresh nonce: a failing random source fails the encryption.
    if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) {
        return base::failure("encrypt: " + openssl_error("random source unavailable"));
    }
    unsigned char* ct = nonce + kNonceBytes;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0, fin = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, keys.enc_key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), ct, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), ct + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, ct + plain.size()) != 1) {
        return base::failure("encrypt: " + openssl_error("cipher failure"));
    }
    return base::base64_encode(out);
}

base::Result<std::string> decrypt_text(const SyncKeys& keys, std::string_view envelope) {
    std::vector<std::uint8_t> raw;
    try {
        raw = base::base64_decode(envelope);
    } catch (const base::Base64Error& e) {
        return base::failure(std::string("base64 decode: ") + e.what());
    }
    if (raw.size() < kMinEnvelope) {
        return base::failure("ciphertext too short");
    }
    if (raw[0] != kVersion) {
        return base::failure("unsupported ciphertext version: " + std::to_string(raw[0]));
    }
    const unsigned char* nonce = raw.data() + 1;
    const unsigned char* ct = nonce + kNonceBytes;
    const std::size_t ct_len = raw.size() - kMinEnvelope;
    std::array<unsigned char, kTagBytes> tag{};
    std::copy(ct + ct_len, ct + ct_len + kTagBytes, tag.begin());
    std::string out(ct_len, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0, fin = 0;
    // The tag is checked by the library in constant time; nothing is released before it holds.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
                    EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, keys.enc_key.data(), nonce) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, ct,
                                      static_cast<int>(ct_len)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
    if (!ok) {
        ERR_clear_error();
        OPENSSL_cleanse(out.data(), out.size());
        return base::failure("decryption failed (wrong password or corrupted data)");
    }
    if (auto fault = utf8_fault(reinterpret_cast<const unsigned char*>(out.data()), out.size())) {
        OPENSSL_cleanse(out.data(), out.size());
        return base::failure("invalid utf8: " + *fault);
    }
    return out;
}

base::Result<std::string> make_verification_blob(const SyncKeys& keys) {
    return encrypt_text(keys, kVerificationMarker);
}

bool verify_sync_password(const SyncKeys& keys, std::string_view blob) {
    auto plain = decrypt_text(keys, blob);
    return plain && plain->size() == kVerificationMarker.size() && *plain == kVerificationMarker;
}

std::string keyed_content_hash(const SyncKeys& keys, std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), keys.hmac_key.data(), static_cast<int>(keys.hmac_key.size()),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length)) {
        throw std::runtime_error("HMAC-SHA256 unavailable");
    }
    return base::lower_hex(std::span<const std::uint8_t>(digest, length));
}

}  // namespace nimbrel::sync
