#include "platform/linux/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/keyring_collection.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

constexpr const char* kUnavailableText = "Secret Service unavailable";

// A schema with the entry's name and attributes, all of them strings.
class EntrySchema {
public:
    explicit EntrySchema(const SecretEntry& entry) {
        schema_.name = entry.schema.c_str();
        schema_.flags = entry.match_schema ? SECRET_SCHEMA_NONE : SECRET_SCHEMA_DONT_MATCH_NAME;
        std::size_t i = 0;
        for (const auto& attribute : entry.attributes) {
            if (i + 1 >= std::size(schema_.attributes)) break;
            schema_.attributes[i++] = {attribute.first.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
        }
    }
    const SecretSchema* get() const { return &schema_; }

private:
    SecretSchema schema_{};
};

GHashTable* attribute_table(const SecretEntry& entry) {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    for (const auto& [name, value] : entry.attributes) {
        g_hash_table_insert(attrs, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
    }
    return attrs;
}

SecretAnswer secret_lookup(const SecretEntry& entry, bool ask_user, GCancellable* cancel) {
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &err);
    if (!service) return {SecretOutcome::Unavailable, {}, take_secret_error(err, kUnavailableText)};
    const EntrySchema schema(entry);
    GHashTable* attrs = attribute_table(entry);
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_ALL);
    if (ask_user) flags = static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_UNLOCK);
    GList* items = secret_service_search_sync(service, schema.get(), attrs, flags, cancel, &err);
    SecretAnswer out{SecretOutcome::Missing, {}, {}};
    if (err) {
        out = {SecretOutcome::Failed, {}, take_secret_error(err, "search failed")};
    } else {
        bool locked = false;
        for (GList* l = items; l && out.outcome != SecretOutcome::Done; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            if (SecretValue* value = secret_item_get_secret(item)) {
                if (const char* text = secret_value_get_text(value)) out = {SecretOutcome::Done, text, {}};
                secret_value_unref(value);
            }
        }
        if (out.outcome != SecretOutcome::Done && locked) out = {SecretOutcome::EntryLocked, {}, {}};
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attrs);
    g_object_unref(service);
    return out;
}

SecretAnswer secret_store(const SecretEntry& entry, const std::string& label, const std::string& secret, bool replace,
                   GCancellable* cancel) {
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &err);
    if (!service) return {SecretOutcome::Unavailable, {}, take_secret_error(err, kUnavailableText)};
    auto target = default_collection_for_writing(service, true, cancel);
    SecretAnswer out{SecretOutcome::Done, {}, {}};
    if (!target.collection) {
        out = {target.problem, {}, target.error};
    } else {
        const EntrySchema schema(entry);
        GHashTable* attrs = attribute_table(entry);
        SecretValue* value = secret_value_new(secret.c_str(), -1, "text/plain");
        SecretItem* item =
            secret_item_create_sync(target.collection, schema.get(), attrs, label.c_str(), value,
                                    replace ? SECRET_ITEM_CREATE_REPLACE : SECRET_ITEM_CREATE_NONE, cancel, &err);
        secret_value_unref(value);
        g_hash_table_unref(attrs);
        if (item) {
            g_object_unref(item);
        } else {
            // The caller words a failure the Secret Service left without a message.
            out = {SecretOutcome::Failed, {}, take_secret_error(err, "")};
        }
    }
    g_object_unref(service);
    return out;
}

// Runs one keyring conversation on a helper thread; a keyring that does not answer in time is
// given up (the conversation is cancelled and finishes on its own).
template <class Fn>
SecretAnswer with_secret_time_limit(std::chrono::milliseconds limit, Fn fn) {
    struct Call {
        std::mutex m;
        std::condition_variable cv;
        std::optional<SecretAnswer> result;
        GCancellable* cancel = g_cancellable_new();
        ~Call() { g_object_unref(cancel); }
    };
    auto call = std::make_shared<Call>();
    std::thread([call, fn = std::move(fn)] {
        SecretAnswer r = fn(call->cancel);
        std::lock_guard g(call->m);
        call->result = std::move(r);
        call->cv.notify_all();
    }).detach();
    std::unique_lock lk(call->m);
    if (!call->cv.wait_for(lk, limit, [&] { return call->result.has_value(); })) {
        g_cancellable_cancel(call->cancel);
        return {SecretOutcome::TimedOut, {}, "the Secret Service did not answer in time"};
    }
    return std::move(*call->result);
}

class SecretServiceStore final : public CredentialStore {
public:
    SecretServiceStore(std::chrono::milliseconds limit, std::chrono::milliseconds prompt_limit)
        : limit_(limit), prompt_limit_(prompt_limit) {}

    SecretAnswer read(const SecretEntry& entry, bool ask_user) override {
        return with_secret_time_limit(ask_user ? prompt_limit_ : limit_,
                               [entry, ask_user](GCancellable* c) { return secret_lookup(entry, ask_user, c); });
    }

    SecretAnswer write(const SecretEntry& entry, const std::string& label, const std::string& secret,
                       bool replace) override {
        // Storing may wait for the user's answer to the keyring's prompt.
        return with_secret_time_limit(prompt_limit_, [entry, label, secret, replace](GCancellable* c) {
            return secret_store(entry, label, secret, replace, c);
        });
    }

private:
    std::chrono::milliseconds limit_;
    std::chrono::milliseconds prompt_limit_;
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store(std::chrono::milliseconds time_limit,
                                                      std::chrono::milliseconds prompt_time_limit) {
    return std::make_shared<SecretServiceStore>(time_limit, prompt_time_limit);
}

}  // namespace nimbrel::platform::linux_backend
