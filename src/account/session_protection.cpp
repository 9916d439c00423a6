#include "account/session_protection.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "base/base64.hpp"

namespace nimbrel::account {
namespace {

constexpr std::string_view kMagic = "NBS1";
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

constexpr const char* kSessionKeyLabel = "Nimbrel session key";

platform::SecretEntry session_key_entry() {
    return {"com.tarnwick.nimbrel.SessionKey", true, {{"purpose", "session-id-key"}}};
}

// "keyring locked: <why>" for a default collection that stays locked, else "no keyring: <why>".
std::string keyring_failure_text(const platform::SecretAnswer& answer, const char* fallback) {
    const char* words = answer.outcome == platform::SecretOutcome::KeyringLocked ? kKeyringLockedText : kNoKeyringText;
    return std::string(words) + ": " + (answer.error.empty() ? fallback : answer.error);
}

class KeyringKeyStore final : public SessionKeyStore {
public:
    explicit KeyringKeyStore(std::shared_ptr<platform::CredentialStore> keyring) : keyring_(std::move(keyring)) {}

    base::Result<SessionKey> key(bool create) override {
        std::lock_guard serial(call_mutex_);
        if (cached_) return *cached_;
        if (!keyring_) return base::failure(std::string(kNoKeyringText) + ": no credential store");
        // Only with create (a sign-in the user started) may the keyring ask the user anything.
        auto found = keyring_->read(session_key_entry(), create);
        std::optional<std::string> text;
        switch (found.outcome) {
            case platform::SecretOutcome::Done: text = std::move(found.secret); break;
            case platform::SecretOutcome::Missing:
            case platform::SecretOutcome::EntryLocked: break;
            default: return base::failure(keyring_failure_text(found, "search failed"));
        }
        if (!text && !create) return base::failure("no session key in the keyring");
        if (!text) {
            std::array<unsigned char, 32> raw{};
            RAND_bytes(raw.data(), static_cast<int>(raw.size()));
            auto made = base::base64_encode(raw);
            auto stored = keyring_->write(session_key_entry(), kSessionKeyLabel, made, false);
            if (stored.outcome != platform::SecretOutcome::Done) {
                return base::failure(keyring_failure_text(stored, "the key could not be stored"));
            }
            text = std::move(made);
        }
        std::vector<std::uint8_t> raw;
        try {
            raw = base::base64_decode(*text);
        } catch (const std::exception&) {
        }
        if (raw.size() != 32) return base::failure("the keyring's session key is damaged");
        SessionKey k{};
        std::memcpy(k.data(), raw.data(), k.size());
        cached_ = k;
        return k;
    }

private:
    std::shared_ptr<platform::CredentialStore> keyring_;
    std::mutex call_mutex_;
    std::optional<SessionKey> cached_;
};

}  // namespace

std::shared_ptr<SessionKeyStore> keyring_key_store(std::shared_ptr<platform::CredentialStore> keyring) {
    return std::make_shared<KeyringKeyStore>(std::move(keyring));
}

base::Result<std::string> SessionProtector::seal(std::string_view id) const {
    auto key = keys_ ? keys_->key(true) : base::Result<SessionKey>(base::failure(kNoKeyringText));
    if (!key) {
        const std::string reason = key.error().empty() ? kNoKeyringText : key.error();
        return base::failure(std::string(kProtectFailedText) + ": " + reason);
    }
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    std::array<unsigned char, kNonceBytes> nonce{};
    RAND_bytes(nonce.data(), static_cast<int>(nonce.size()));
    out.insert(out.end(), nonce.begin(), nonce.end());
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    std::vector<unsigned char> ct(id.size() + 16);
    int len = 0, fin = 0;
    std::array<unsigned char, kTagBytes> tag{};
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), ct.data(), &len, reinterpret_cast<const unsigned char*>(id.data()),
                          static_cast<int>(id.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), ct.data() + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) != 1) {
        return base::failure(std::string(kProtectFailedText) + ": encryption failed");
    }
    out.insert(out.end(), ct.begin(), ct.begin() + len + fin);
    out.insert(out.end(), tag.begin(), tag.end());
    return base::base64_encode(out);
}

OpenedSession SessionProtector::open(std::string_view stored) const {
    std::vector<std::uint8_t> raw;
    try {
        raw = base::base64_decode(stored);
    } catch (const std::exception&) {
        return {OpenedSession::Kind::Plain, std::string(stored)};
    }
    if (raw.size() < kMagic.size() + kNonceBytes + kTagBytes ||
        std::memcmp(raw.data(), kMagic.data(), kMagic.size()) != 0) {
        return {OpenedSession::Kind::Plain, std::string(stored)};
    }
    auto key = keys_ ? keys_->key(false) : base::Result<SessionKey>(base::failure(kNoKeyringText));
    if (!key) return {OpenedSession::Kind::Unopenable, {}};
    const unsigned char* nonce = raw.data() + kMagic.size();
    const unsigned char* ct = nonce + kNonceBytes;
    const int ct_len = static_cast<int>(raw.size() - kMagic.size() - kNonceBytes - kTagBytes);
    std::array<unsigned char, kTagBytes> tag{};
    std::memcpy(tag.data(), ct + ct_len, kTagBytes);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    std::string out(static_cast<std::size_t>(ct_len) + 16, '\0');
    int len = 0, fin = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, ct, ct_len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1) {
        return {OpenedSession::Kind::Unopenable, {}};
    }
    out.resize(static_cast<std::size_t>(len + fin));
    return {OpenedSession::Kind::Opened, std::move(out)};
}

}  // namespace nimbrel::account
