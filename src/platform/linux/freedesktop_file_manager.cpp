#include "platform/linux/freedesktop_file_manager.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <string_view>

namespace nimbrel::platform::linux_backend {
namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kObject = "/org/freedesktop/FileManager1";
// A file manager that is being started by activation may take a while to answer.
constexpr int kShowItemsTimeoutMs = 5000;
constexpr int kBusQueryTimeoutMs = 1000;

std::string take_error(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

// Whether the bus lists the name in the answer of the query (NameHasOwner or
// ListActivatableNames).
bool bus_knows_name(GDBusConnection* bus, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kBusQueryTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        if (error != nullptr) g_error_free(error);
        return false;
    }
    bool found = false;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        found = owned != FALSE;
    } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) {
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const char* name = nullptr;
        while (g_variant_iter_loop(names, "&s", &name)) {
            if (std::string_view(name) == kName) found = true;
        }
        g_variant_iter_free(names);
    }
    g_variant_unref(reply);
    return found;
}

base::Result<void> show_items(GDBusConnection* bus, const std::string& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) return base::failure(take_error(error));
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    GVariant* reply = g_dbus_connection_call_sync(bus, kName, kObject, kName, "ShowItems",
                                                  g_variant_new("(ass)", &uris, ""), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
    if (reply == nullptr) return base::failure(take_error(error));
    g_variant_unref(reply);
    return {};
}

base::Result<void> open_folder(const std::string& path) {
    auto parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) parent = "/";
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(parent.c_str(), nullptr, &error);
    if (uri == nullptr) return base::failure(take_error(error));
    gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!ok) return base::failure(take_error(error));
    return {};
}

}  // namespace

base::Result<void> FreedesktopFileManager::show_item(const std::string& path) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return open_folder(path);
    }
    bool available = bus_knows_name(bus, "NameHasOwner", g_variant_new("(s)", kName)) ||
                     bus_knows_name(bus, "ListActivatableNames", nullptr);
    base::Result<void> result;
    if (available) {
        result = show_items(bus, path);
        // A file manager that owns the name but fails the call: the folder still opens.
        if (!result) result = open_folder(path);
    } else {
        result = open_folder(path);
    }
    g_object_unref(bus);
    return result;
}

}  // namespace nimbrel::platform::linux_backend
