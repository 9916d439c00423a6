#include "platform/linux/portal_desktop_theme.hpp"

#include <gio/gio.h>

#include <cstring>
#include <initializer_list>

namespace nimbrel::platform::linux_backend {
namespace {

constexpr int kPortalTimeoutMs = 1000;

// Settings.Read wraps the value in one more variant than ReadOne does; unwrap all of them.
GVariant* unwrap(GVariant* value) {
    GVariant* v = g_variant_ref(value);
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    return v;
}

}  // namespace

PortalScheme read_portal_color_scheme(int timeout_ms) {
    PortalScheme out;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return out;
    }
    // ReadOne is the current method; older portals only have Read.
    for (const char* method : {"ReadOne", "Read"}) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
            method, g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
            G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
        if (reply == nullptr) {
            bool unknown_method = error != nullptr && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
            g_clear_error(&error);
            if (unknown_method) continue;
            break;
        }
        GVariant* child = g_variant_get_child_value(reply, 0);
        GVariant* value = unwrap(child);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
            out.answered = true;
            out.value = g_variant_get_uint32(value);
        }
        g_variant_unref(value);
        g_variant_unref(child);
        g_variant_unref(reply);
        break;
    }
    g_object_unref(bus);
    return out;
}

bool gsettings_prefers_dark(bool* known) {
    if (known != nullptr) *known = false;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return false;
    // Creating settings for a schema that is not installed would abort the process: look first.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema == nullptr) return false;
    bool dark = false;
    if (g_settings_schema_has_key(schema, "color-scheme")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        gchar* scheme = g_settings_get_string(settings, "color-scheme");
        dark = scheme != nullptr && std::strcmp(scheme, "prefer-dark") == 0;
        if (known != nullptr) *known = true;
        g_free(scheme);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return dark;
}

bool PortalDesktopTheme::panel_is_dark() {
    auto portal = read_portal_color_scheme(kPortalTimeoutMs);
    if (portal.answered) return portal.value == 1;
    return gsettings_prefers_dark(nullptr);
}

}  // namespace nimbrel::platform::linux_backend
