#include "platform/linux/keyring_collection.hpp"

#include <utility>

namespace nimbrel::platform::linux_backend {
namespace {

// The label of a default collection made through the create prompt, as the prompt shows it.
constexpr const char* kNewCollectionLabel = "Default keyring";

WritableCollection collection_failure(SecretOutcome problem, std::string error) {
    WritableCollection out;
    out.problem = problem;
    out.error = std::move(error);
    return out;
}

}  // namespace

WritableCollection::WritableCollection(WritableCollection&& other) noexcept
    : collection(std::exchange(other.collection, nullptr)), problem(other.problem), error(std::move(other.error)) {}

WritableCollection& WritableCollection::operator=(WritableCollection&& other) noexcept {
    if (this != &other) {
        if (collection) g_object_unref(collection);
        collection = std::exchange(other.collection, nullptr);
        problem = other.problem;
        error = std::move(other.error);
    }
    return *this;
}

WritableCollection::~WritableCollection() {
    if (collection) g_object_unref(collection);
}

WritableCollection default_collection_for_writing(SecretService* service, bool ask_user, GCancellable* cancel) {
    GError* err = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel, &err);
    if (!collection && err) return collection_failure(SecretOutcome::NoKeyring, take_secret_error(err, "no default collection"));
    if (!collection) {
        if (!ask_user) return collection_failure(SecretOutcome::NoKeyring, "no default collection");
        // The Secret Service asks the user for the new keyring (and its password).
        collection = secret_collection_create_sync(service, kNewCollectionLabel, SECRET_COLLECTION_DEFAULT,
                                                   SECRET_COLLECTION_CREATE_NONE, cancel, &err);
        if (!collection) {
            return collection_failure(SecretOutcome::NoKeyring, "no default collection, and none was created: " +
                                                          take_secret_error(err, "the prompt was dismissed"));
        }
    }
    WritableCollection out;
    out.collection = collection;
    if (!secret_collection_get_locked(collection)) return out;
    if (!ask_user) return collection_failure(SecretOutcome::KeyringLocked, "the default collection is locked");
    // The Secret Service asks the user for the keyring's password.
    GList objects{collection, nullptr, nullptr};
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_sync(service, &objects, cancel, &unlocked, &err);
    bool opened = false;
    for (GList* l = unlocked; l; l = l->next) {
        auto* proxy = static_cast<GDBusProxy*>(l->data);
        opened = opened || std::string(g_dbus_proxy_get_object_path(proxy)) ==
                               g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
    }
    g_list_free_full(unlocked, g_object_unref);
    if (err) {
        return collection_failure(SecretOutcome::KeyringLocked, "the default collection is locked: " + take_secret_error(err, "unlock failed"));
    }
    if (count <= 0 || !opened) return collection_failure(SecretOutcome::KeyringLocked, "the default collection was not unlocked");
    return out;
}

std::string take_secret_error(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

}  // namespace nimbrel::platform::linux_backend
