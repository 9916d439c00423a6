#include "sync/credential_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "account/keyring_collection.hpp"
#include "base/identity.hpp"

namespace nimbrel::sync {
namespace {

const SecretSchema* password_schema() {
    // The generic schema other keyring clients use for service/user entries.
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

GHashTable* attributes(const std::string& user) {
    GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(attrs, const_cast<char*>("service"), g_strdup(config::kIdentifier));
    g_hash_table_insert(attrs, const_cast<char*>("username"), g_strdup(user.c_str()));
    return attrs;
}

CredentialStore::Read lookup(const std::string& user, GCancellable* cancel) {
    using Kind = CredentialStore::Read::Kind;
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &err);
    if (!service) return {Kind::OpenFailed, {}, account::take_secret_error(err, "Secret Service unavailable")};
    GHashTable* attrs = attributes(user);
    CredentialStore::Read out{Kind::Missing, {}, {}};
    GList* items = secret_service_search_sync(service, password_schema(), attrs,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_ALL),
                                              cancel, &err);
    if (err) {
        out = {Kind::ReadFailed, {}, account::take_secret_error(err, "search failed")};
    } else {
        bool locked = false;
        for (GList* l = items; l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            if (SecretValue* value = secret_item_get_secret(item)) {
                if (const char* text = secret_value_get_text(value)) out = {Kind::Found, text, {}};
                secret_value_unref(value);
            }
            if (out.kind == Kind::Found) break;
        }
        if (out.kind != Kind::Found && locked) out = {Kind::ReadFailed, {}, "the keyring entry is locked"};
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attrs);
    g_object_unref(service);
    return out;
}

std::optional<std::string> store(const std::string& user, const std::string& password, bool& open_failed,
                                 GCancellable* cancel) {
    GError* err = nullptr;
    open_failed = true;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &err);
    if (!service) return account::take_secret_error(err, "Secret Service unavailable");
    // Storing is always the user's own step (sync set-up, unlock, reset): the Secret Service may
    // ask to unlock or create the keyring.
    auto target = account::default_collection_for_writing(service, true, cancel);
    std::optional<std::string> error;
    if (!target.collection) {
        error = target.error;
    } else {
        open_failed = false;
        GHashTable* attrs = attributes(user);
        SecretValue* value = secret_value_new(password.c_str(), -1, "text/plain");
        const std::string label = std::string(config::kIdentifier) + " " + user;
        SecretItem* item = secret_item_create_sync(target.collection, password_schema(), attrs, label.c_str(), value,
                                                   SECRET_ITEM_CREATE_REPLACE, cancel, &err);
        secret_value_unref(value);
        g_hash_table_unref(attrs);
        if (item) {
            g_object_unref(item);
        } else {
            error = account::take_secret_error(err, "the password could not be stored");
        }
    }
    g_object_unref(service);
    return error;
}

// Runs one keyring conversation on a helper thread; a keyring that does not answer in time is
// given up (the conversation is cancelled and finishes on its own).
template <class T, class Fn>
std::optional<T> with_time_limit(std::chrono::milliseconds limit, Fn fn) {
    struct Call {
        std::mutex m;
        std::condition_variable cv;
        std::optional<T> result;
        GCancellable* cancel = g_cancellable_new();
        ~Call() { g_object_unref(cancel); }
    };
    auto call = std::make_shared<Call>();
    std::thread([call, fn = std::move(fn)] {
        T r = fn(call->cancel);
        std::lock_guard g(call->m);
        call->result = std::move(r);
        call->cv.notify_all();
    }).detach();
    std::unique_lock lk(call->m);
    if (!call->cv.wait_for(lk, limit, [&] { return call->result.has_value(); })) {
        g_cancellable_cancel(call->cancel);
        return std::nullopt;
    }
    return std::move(call->result);
}

class SecretServiceCredentials final : public CredentialStore {
public:
    SecretServiceCredentials(std::chrono::milliseconds limit, std::chrono::milliseconds prompt_limit)
        : limit_(limit), prompt_limit_(prompt_limit) {}

    Read get(const std::string& user) override {
        auto r = with_time_limit<Read>(limit_, [user](GCancellable* c) { return lookup(user, c); });
        if (!r) return {Read::Kind::OpenFailed, {}, "the Secret Service did not answer in time"};
        return std::move(*r);
    }

    std::optional<std::string> set(const std::string& user, const std::string& password, bool& open_failed) override {
        using Result = std::pair<std::optional<std::string>, bool>;
        // Storing may wait for the user's answer to the keyring's prompt.
        auto r = with_time_limit<Result>(prompt_limit_, [user, password](GCancellable* c) {
            bool open = true;
            auto e = store(user, password, open, c);
            return Result{std::move(e), open};
        });
        if (!r) {
            open_failed = true;
            return std::string("the Secret Service did not answer in time");
        }
        open_failed = r->second;
        return r->first;
    }

private:
    std::chrono::milliseconds limit_;
    std::chrono::milliseconds prompt_limit_;
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_credentials(std::chrono::milliseconds time_limit,
                                                            std::chrono::milliseconds prompt_time_limit) {
    return std::make_shared<SecretServiceCredentials>(time_limit, prompt_time_limit);
}

std::string sync_password_user(const std::string& pelta_id) { return "sync-password:" + pelta_id; }

std::optional<std::string> store_sync_password(CredentialStore& store, const std::string& pelta_id,
                                               const std::string& password) {
    bool open_failed = false;
    auto error = store.set(sync_password_user(pelta_id), password, open_failed);
    if (!error) return std::nullopt;
    return (open_failed ? "keyring: " : "keyring set: ") + *error;
}

}  // namespace nimbrel::sync
