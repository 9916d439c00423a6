#include "account/session_protection.hpp"

#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "account/keyring_collection.hpp"
#include "base/base64.hpp"

namespace nimbrel::account {
namespace {

constexpr std::string_view kMagic = "NBS1";
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "com.tarnwick.nimbrel.SessionKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// One Secret Service conversation, on the calling (helper) thread. Only with create (a
// sign-in the user started) may the Secret Service ask the user to unlock or create the keyring.
std::optional<std::string> keyring_lookup_or_create(bool create, GCancellable* cancel, std::string& error) {
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &err);
    if (!service) {
        error = std::string(kNoKeyringText) + ": " + take_secret_error(err, "Secret Service unavailable");
        return std::nullopt;
    }
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("purpose"), const_cast<char*>("session-id-key"));
    std::optional<std::string> found;
    const auto search = create ? static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_UNLOCK)
                               : SECRET_SEARCH_LOAD_SECRETS;
    GList* items = secret_service_search_sync(service, key_schema(), attrs, search, cancel, &err);
    if (err) {
        error = std::string(kNoKeyringText) + ": " + take_secret_error(err, "search failed");
        err = nullptr;
    }
    for (GList* l = items; l && !found; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(item)) continue;
        if (SecretValue* value = secret_item_get_secret(item)) {
            if (const char* text = secret_value_get_text(value)) found = text;
            secret_value_unref(value);
        }
    }
    g_list_free_full(items, g_object_unref);
    if (!found && create && error.empty()) {
        auto target = default_collection_for_writing(service, true, cancel);
        if (!target.collection) {
            error = keyring_problem_text(target);
        } else {
            std::array<unsigned char, 32> raw{};
            RAND_bytes(raw.data(), static_cast<int>(raw.size()));
            std::string text = clipboard::base64_encode(raw);
            SecretValue* value = secret_value_new(text.c_str(), -1, "text/plain");
            SecretItem* item = secret_item_create_sync(target.collection, key_schema(), attrs, "Nimbrel session key",
                                                       value, SECRET_ITEM_CREATE_NONE, cancel, &err);
            secret_value_unref(value);
            if (item) {
                found = text;
                g_object_unref(item);
            } else {
                error = std::string(kNoKeyringText) + ": " + take_secret_error(err, "the key could not be stored");
            }
        }
    } else if (!found && error.empty()) {
        error = "no session key in the keyring";
    }
    g_hash_table_unref(attrs);
    g_object_unref(service);
    return found;
}

class SecretServiceKeyStore final : public SessionKeyStore {
public:
    SecretServiceKeyStore(std::chrono::milliseconds limit, std::chrono::milliseconds prompt_limit)
        : limit_(limit), prompt_limit_(prompt_limit) {}

    std::optional<SessionKey> key(bool create, std::string& error) override {
        std::lock_guard serial(call_mutex_);
        if (cached_) return cached_;
        struct Call {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            std::optional<std::string> text;
            std::string error;
            GCancellable* cancel = g_cancellable_new();
            ~Call() { g_object_unref(cancel); }
        };
        auto call = std::make_shared<Call>();
        std::thread([call, create] {
            std::string e;
            auto text = keyring_lookup_or_create(create, call->cancel, e);
            std::lock_guard g(call->m);
            call->text = std::move(text);
            call->error = std::move(e);
            call->done = true;
            call->cv.notify_all();
        }).detach();
        std::unique_lock lk(call->m);
        // Making the key may wait for the user's answer to the keyring's prompt.
        if (!call->cv.wait_for(lk, create ? prompt_limit_ : limit_, [&] { return call->done; })) {
            g_cancellable_cancel(call->cancel);
            error = std::string(kNoKeyringText) + ": the Secret Service did not answer in time";
            return std::nullopt;
        }
        if (!call->text) {
            error = call->error;
            return std::nullopt;
        }
        std::vector<std::uint8_t> raw;
        try {
            raw = clipboard::base64_decode(*call->text);
        } catch (const std::exception&) {
        }
        if (raw.size() != 32) {
            error = "the keyring's session key is damaged";
            return std::nullopt;
        }
        SessionKey k{};
        std::memcpy(k.data(), raw.data(), k.size());
        cached_ = k;
        return k;
    }

private:
    std::chrono::milliseconds limit_;
    std::chrono::milliseconds prompt_limit_;
    std::mutex call_mutex_;
    std::optional<SessionKey> cached_;
};

}  // namespace

std::shared_ptr<SessionKeyStore> secret_service_key_store(std::chrono::milliseconds time_limit,
                                                          std::chrono::milliseconds prompt_time_limit) {
    return std::make_shared<SecretServiceKeyStore>(time_limit, prompt_time_limit);
}

std::optional<std::string> SessionProtector::seal(std::string_view id, std::string& error) const {
    auto key = keys_ ? keys_->key(true, error) : std::nullopt;
    if (!key) {
        if (error.empty()) error = kNoKeyringText;
        error = std::string(kProtectFailedText) + ": " + error;
        return std::nullopt;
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
        error = std::string(kProtectFailedText) + ": encryption failed";
        return std::nullopt;
    }
    out.insert(out.end(), ct.begin(), ct.begin() + len + fin);
    out.insert(out.end(), tag.begin(), tag.end());
    return clipboard::base64_encode(out);
}

OpenedSession SessionProtector::open(std::string_view stored) const {
    std::vector<std::uint8_t> raw;
    try {
        raw = clipboard::base64_decode(stored);
    } catch (const std::exception&) {
        return {OpenedSession::Kind::Plain, std::string(stored)};
    }
    if (raw.size() < kMagic.size() + kNonceBytes + kTagBytes ||
        std::memcmp(raw.data(), kMagic.data(), kMagic.size()) != 0) {
        return {OpenedSession::Kind::Plain, std::string(stored)};
    }
    std::string error;
    auto key = keys_ ? keys_->key(false, error) : std::nullopt;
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
