// A stand-in Secret Service for the keyring tests: owns org.freedesktop.secrets on the session
// bus it is started on and answers libsecret the way a desktop keyring does, with items kept in
// memory and the prompts of a real keyring replaced by answers chosen by the test. It records the
// calls that ask the user (Unlock, CreateCollection, Prompt) and the others it serves.
//
// Control object /org/nimbrel/SecretStandIn, interface org.nimbrel.SecretStandIn:
//   Reset(s state): forgets everything and starts as
//     "unlocked"          a default collection, unlocked
//     "locked"            a default collection, locked; its unlock prompt is accepted
//     "locked-dismissed"  the same; the user dismisses the unlock prompt
//     "missing"           no collection at all; the create prompt is accepted
//     "missing-dismissed" the same; the user dismisses the create prompt
//   Lock(): locks every collection, as a keyring is locked again after a while
//   Calls() -> as: the calls since the last Reset, one line each ("Unlock /org/...", ...)
// Prints "ready" once it owns the name.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kBase = "/org/freedesktop/secrets";
// The default collection under its alias, as clients that store "in the default keyring" use it.
constexpr const char* kDefaultAlias = "/org/freedesktop/secrets/aliases/default";

const char* const kIntrospection = R"(<node>
<interface name='org.freedesktop.Secret.Service'>
  <method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>
    <arg type='v' direction='out'/><arg type='o' direction='out'/></method>
  <method name='CreateCollection'><arg type='a{sv}' direction='in'/><arg type='s' direction='in'/>
    <arg type='o' direction='out'/><arg type='o' direction='out'/></method>
  <method name='SearchItems'><arg type='a{ss}' direction='in'/>
    <arg type='ao' direction='out'/><arg type='ao' direction='out'/></method>
  <method name='Unlock'><arg type='ao' direction='in'/><arg type='ao' direction='out'/><arg type='o' direction='out'/></method>
  <method name='GetSecrets'><arg type='ao' direction='in'/><arg type='o' direction='in'/>
    <arg type='a{o(oayays)}' direction='out'/></method>
  <method name='ReadAlias'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>
  <property name='Collections' type='ao' access='read'/>
</interface>
<interface name='org.freedesktop.Secret.Collection'>
  <method name='SearchItems'><arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/></method>
  <method name='CreateItem'><arg type='a{sv}' direction='in'/><arg type='(oayays)' direction='in'/>
    <arg type='b' direction='in'/><arg type='o' direction='out'/><arg type='o' direction='out'/></method>
  <property name='Items' type='ao' access='read'/>
  <property name='Label' type='s' access='read'/>
  <property name='Locked' type='b' access='read'/>
  <property name='Created' type='t' access='read'/>
  <property name='Modified' type='t' access='read'/>
</interface>
<interface name='org.freedesktop.Secret.Item'>
  <method name='GetSecret'><arg type='o' direction='in'/><arg type='(oayays)' direction='out'/></method>
  <property name='Locked' type='b' access='read'/>
  <property name='Attributes' type='a{ss}' access='read'/>
  <property name='Label' type='s' access='read'/>
  <property name='Created' type='t' access='read'/>
  <property name='Modified' type='t' access='read'/>
</interface>
<interface name='org.freedesktop.Secret.Prompt'>
  <method name='Prompt'><arg type='s' direction='in'/></method>
  <method name='Dismiss'/>
  <signal name='Completed'><arg type='b'/><arg type='v'/></signal>
</interface>
<interface name='org.freedesktop.Secret.Session'>
  <method name='Close'/>
</interface>
<interface name='org.nimbrel.SecretStandIn'>
  <method name='Reset'><arg type='s' direction='in'/></method>
  <method name='Lock'/>
  <method name='Calls'><arg type='as' direction='out'/></method>
</interface>
</node>)";

struct Item {
    std::string collection;
    std::string label;
    std::map<std::string, std::string> attributes;
    std::string secret;
    std::string content_type;
};

struct Collection {
    std::string label;
    bool locked = false;
};

struct Prompt {
    bool create = false;              // a create prompt (else an unlock prompt)
    std::vector<std::string> targets;  // unlock: the objects to unlock
    std::string label;                 // create: the new collection's label
};

struct StandIn {
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* info = nullptr;
    bool dismiss = false;
    std::map<std::string, Collection> collections;
    std::map<std::string, Item> items;
    std::map<std::string, Prompt> prompts;
    std::string default_alias;
    std::vector<std::string> calls;
    std::vector<guint> registrations;
    int next = 0;
};

StandIn g;

GDBusInterfaceInfo* interface_info(const char* name) { return g_dbus_node_info_lookup_interface(g.info, name); }

void register_object(const std::string& path, const char* interface);

std::string new_path(const char* kind) { return std::string(kBase) + "/" + kind + "/" + std::to_string(++g.next); }

bool item_locked(const Item& item) {
    auto c = g.collections.find(item.collection);
    return c == g.collections.end() || c->second.locked;
}

bool matches(const Item& item, GVariant* wanted) {
    GVariantIter iter;
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    g_variant_iter_init(&iter, wanted);
    while (g_variant_iter_next(&iter, "{&s&s}", &key, &value)) {
        auto it = item.attributes.find(key);
        if (it == item.attributes.end() || it->second != value) return false;
    }
    return true;
}

GVariant* path_array(const std::vector<std::string>& paths) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
    for (const auto& p : paths) g_variant_builder_add(&b, "o", p.c_str());
    return g_variant_builder_end(&b);
}

GVariant* secret_of(const Item& item, const char* session) {
    GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
    GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, item.secret.data(), item.secret.size(), 1);
    return g_variant_new("(o@ay@ays)", session, params, value, item.content_type.c_str());
}

std::string add_collection(const std::string& label, bool locked) {
    std::string path = std::string(kBase) + "/collection/c" + std::to_string(++g.next);
    g.collections[path] = Collection{label, locked};
    register_object(path, "org.freedesktop.Secret.Collection");
    return path;
}

void locked_changed(const std::string& path) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "Locked", g_variant_new_boolean(g.collections[path].locked));
    const gchar* const invalidated[] = {nullptr};
    g_dbus_connection_emit_signal(g.bus, nullptr, path.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  g_variant_new("(sa{sv}^as)", "org.freedesktop.Secret.Collection", &changed, invalidated),
                                  nullptr);
}

// The collection an object path names, through the alias.
std::string collection_of(const std::string& object) { return object == kDefaultAlias ? g.default_alias : object; }

void set_default(const std::string& path) {
    if (g.default_alias.empty()) register_object(kDefaultAlias, "org.freedesktop.Secret.Collection");
    g.default_alias = path;
}

void reset(const std::string& state) {
    for (guint id : g.registrations) g_dbus_connection_unregister_object(g.bus, id);
    g.registrations.clear();
    g.collections.clear();
    g.items.clear();
    g.prompts.clear();
    g.calls.clear();
    g.default_alias.clear();
    g.dismiss = state.size() > 10 && state.compare(state.size() - 10, 10, "-dismissed") == 0;
    register_object(kBase, "org.freedesktop.Secret.Service");
    if (state.rfind("missing", 0) == 0) return;
    set_default(add_collection("Login", state.rfind("locked", 0) == 0));
}

// The user answers a prompt a moment after it is shown.
gboolean complete_prompt(gpointer data) {
    std::string path = static_cast<std::string*>(data)->c_str();
    delete static_cast<std::string*>(data);
    auto it = g.prompts.find(path);
    if (it == g.prompts.end()) return G_SOURCE_REMOVE;
    Prompt prompt = it->second;
    g.prompts.erase(it);
    GVariant* result = nullptr;
    if (g.dismiss) {
        result = prompt.create ? g_variant_new_object_path("/") : path_array({});
    } else if (prompt.create) {
        std::string created = add_collection(prompt.label, false);
        set_default(created);
        result = g_variant_new_object_path(created.c_str());
    } else {
        std::vector<std::string> opened;
        for (const auto& target : prompt.targets) {
            std::string collection = g.items.count(target) ? g.items[target].collection : collection_of(target);
            if (!g.collections.count(collection)) continue;
            g.collections[collection].locked = false;
            locked_changed(collection);
            opened.push_back(target);
        }
        result = path_array(opened);
    }
    g_dbus_connection_emit_signal(g.bus, nullptr, path.c_str(), "org.freedesktop.Secret.Prompt", "Completed",
                                  g_variant_new("(bv)", g.dismiss, result), nullptr);
    return G_SOURCE_REMOVE;
}

std::string add_prompt(Prompt prompt) {
    std::string path = new_path("prompt");
    g.prompts[path] = std::move(prompt);
    register_object(path, "org.freedesktop.Secret.Prompt");
    return path;
}

void service_call(const std::string& method, GVariant* params, GDBusMethodInvocation* invocation) {
    if (method == "OpenSession") {
        const gchar* algorithm = nullptr;
        GVariant* input = nullptr;
        g_variant_get(params, "(&sv)", &algorithm, &input);
        g_variant_unref(input);
        g.calls.push_back(std::string("OpenSession ") + algorithm);
        if (std::string(algorithm) != "plain") {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                                  "only plain sessions here");
            return;
        }
        std::string session = new_path("session");
        register_object(session, "org.freedesktop.Secret.Session");
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(vo)", g_variant_new_string(""), session.c_str()));
    } else if (method == "ReadAlias") {
        const gchar* name = nullptr;
        g_variant_get(params, "(&s)", &name);
        g.calls.push_back(std::string("ReadAlias ") + name);
        std::string path = std::string(name) == "default" && !g.default_alias.empty() ? g.default_alias : "/";
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    } else if (method == "SearchItems") {
        GVariant* wanted = g_variant_get_child_value(params, 0);
        std::vector<std::string> unlocked, locked;
        for (const auto& [path, item] : g.items) {
            if (matches(item, wanted)) (item_locked(item) ? locked : unlocked).push_back(path);
        }
        g_variant_unref(wanted);
        g.calls.push_back("SearchItems");
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(@ao@ao)", path_array(unlocked), path_array(locked)));
    } else if (method == "Unlock") {
        GVariantIter* iter = nullptr;
        const gchar* path = nullptr;
        std::vector<std::string> targets;
        std::string line = "Unlock";
        g_variant_get(params, "(ao)", &iter);
        while (g_variant_iter_next(iter, "&o", &path)) {
            targets.emplace_back(path);
            line += std::string(" ") + path;
        }
        g_variant_iter_free(iter);
        g.calls.push_back(line);
        bool all_open = true;
        for (const auto& t : targets) {
            std::string collection = g.items.count(t) ? g.items[t].collection : collection_of(t);
            all_open = all_open && g.collections.count(collection) && !g.collections[collection].locked;
        }
        std::string prompt = all_open ? "/" : add_prompt(Prompt{false, targets, {}});
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@aoo)", path_array(all_open ? targets : std::vector<std::string>{}), prompt.c_str()));
    } else if (method == "CreateCollection") {
        GVariant* props = g_variant_get_child_value(params, 0);
        const gchar* alias = nullptr;
        g_variant_get_child(params, 1, "&s", &alias);
        const gchar* label = "";
        g_variant_lookup(props, "org.freedesktop.Secret.Collection.Label", "&s", &label);
        g.calls.push_back(std::string("CreateCollection ") + alias + " " + label);
        std::string prompt = add_prompt(Prompt{true, {}, label});
        g_variant_unref(props);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", "/", prompt.c_str()));
    } else if (method == "GetSecrets") {
        GVariantIter* iter = nullptr;
        const gchar* session = nullptr;
        const gchar* path = nullptr;
        g_variant_get(params, "(ao&o)", &iter, &session);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{o(oayays)}"));
        while (g_variant_iter_next(iter, "&o", &path)) {
            auto it = g.items.find(path);
            if (it != g.items.end() && !item_locked(it->second)) {
                g_variant_builder_add(&b, "{o@(oayays)}", path, secret_of(it->second, session));
            }
        }
        g_variant_iter_free(iter);
        g.calls.push_back("GetSecrets");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{o(oayays)})", &b));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s", method.c_str());
    }
}

void collection_call(const std::string& object, const std::string& method, GVariant* params,
                     GDBusMethodInvocation* invocation) {
    if (method == "SearchItems") {
        GVariant* wanted = g_variant_get_child_value(params, 0);
        std::vector<std::string> found;
        for (const auto& [path, item] : g.items) {
            if (item.collection == object && matches(item, wanted)) found.push_back(path);
        }
        g_variant_unref(wanted);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ao)", path_array(found)));
        return;
    }
    // CreateItem
    GVariant* props = g_variant_get_child_value(params, 0);
    GVariant* secret = g_variant_get_child_value(params, 1);
    gboolean replace = FALSE;
    g_variant_get_child(params, 2, "b", &replace);
    Item item;
    item.collection = object;
    const gchar* label = "";
    g_variant_lookup(props, "org.freedesktop.Secret.Item.Label", "&s", &label);
    item.label = label;
    if (GVariant* attrs = g_variant_lookup_value(props, "org.freedesktop.Secret.Item.Attributes", G_VARIANT_TYPE("a{ss}"))) {
        GVariantIter iter;
        const gchar* key = nullptr;
        const gchar* value = nullptr;
        g_variant_iter_init(&iter, attrs);
        while (g_variant_iter_next(&iter, "{&s&s}", &key, &value)) item.attributes[key] = value;
        g_variant_unref(attrs);
    }
    GVariant* bytes = g_variant_get_child_value(secret, 2);
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(bytes, &size, 1);
    item.secret.assign(static_cast<const char*>(data), size);
    g_variant_unref(bytes);
    const gchar* content_type = "";
    g_variant_get_child(secret, 3, "&s", &content_type);
    item.content_type = content_type;
    g_variant_unref(secret);
    g_variant_unref(props);
    g.calls.push_back("CreateItem " + item.label);
    if (g.collections[object].locked) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Secret.Error.IsLocked",
                                                   "the collection is locked");
        return;
    }
    std::string path;
    for (auto& [p, existing] : g.items) {
        if (replace && existing.collection == object && existing.attributes == item.attributes) path = p;
    }
    if (path.empty()) {
        path = new_path("item");
        register_object(path, "org.freedesktop.Secret.Item");
    }
    g.items[path] = item;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", path.c_str(), "/"));
}

void on_call(GDBusConnection*, const gchar*, const gchar* object, const gchar* interface, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    const std::string iface = interface;
    const std::string name = method;
    if (iface == "org.nimbrel.SecretStandIn") {
        if (name == "Reset") {
            const gchar* state = nullptr;
            g_variant_get(params, "(&s)", &state);
            reset(state);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (name == "Lock") {
            for (auto& [path, c] : g.collections) {
                c.locked = true;
                locked_changed(path);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
            for (const auto& line : g.calls) g_variant_builder_add(&b, "s", line.c_str());
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &b));
        }
    } else if (iface == "org.freedesktop.Secret.Service") {
        service_call(name, params, invocation);
    } else if (iface == "org.freedesktop.Secret.Collection") {
        const std::string collection = collection_of(object);
        if (!g.collections.count(collection)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Secret.Error.NoSuchObject", "no collection");
            return;
        }
        collection_call(collection, name, params, invocation);
    } else if (iface == "org.freedesktop.Secret.Item") {
        auto it = g.items.find(object);
        if (it == g.items.end() || item_locked(it->second)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Secret.Error.IsLocked", "locked");
            return;
        }
        const gchar* session = nullptr;
        g_variant_get(params, "(&o)", &session);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@(oayays))", secret_of(it->second, session)));
    } else if (iface == "org.freedesktop.Secret.Prompt") {
        if (name == "Prompt") {
            g.calls.push_back(std::string("Prompt ") + object);
            g_idle_add(complete_prompt, new std::string(object));
        } else {
            g.prompts.erase(object);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar* object, const gchar* interface, const gchar* property,
                 GError** error, gpointer) {
    const std::string iface = interface;
    const std::string name = property;
    if (iface == "org.freedesktop.Secret.Service") {
        std::vector<std::string> paths;
        for (const auto& [path, c] : g.collections) paths.push_back(path);
        return path_array(paths);
    }
    if (iface == "org.freedesktop.Secret.Collection" && g.collections.count(collection_of(object))) {
        const std::string collection = collection_of(object);
        const auto& c = g.collections[collection];
        if (name == "Items") {
            std::vector<std::string> paths;
            for (const auto& [path, item] : g.items) {
                if (item.collection == collection) paths.push_back(path);
            }
            return path_array(paths);
        }
        if (name == "Label") return g_variant_new_string(c.label.c_str());
        if (name == "Locked") return g_variant_new_boolean(c.locked);
        return g_variant_new_uint64(0);
    }
    if (iface == "org.freedesktop.Secret.Item" && g.items.count(object)) {
        const auto& item = g.items[object];
        if (name == "Locked") return g_variant_new_boolean(item_locked(item));
        if (name == "Label") return g_variant_new_string(item.label.c_str());
        if (name == "Attributes") {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
            for (const auto& [k, v] : item.attributes) g_variant_builder_add(&b, "{ss}", k.c_str(), v.c_str());
            return g_variant_builder_end(&b);
        }
        return g_variant_new_uint64(0);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "no %s", object);
    return nullptr;
}

const GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {nullptr}};

void register_object(const std::string& path, const char* interface) {
    guint id = g_dbus_connection_register_object(g.bus, path.c_str(), interface_info(interface), &kVtable, nullptr,
                                                 nullptr, nullptr);
    if (id) g.registrations.push_back(id);
}

void on_bus(GDBusConnection* bus, const gchar*, gpointer) {
    g.bus = bus;
    g_dbus_connection_register_object(bus, "/org/nimbrel/SecretStandIn", interface_info("org.nimbrel.SecretStandIn"),
                                      &kVtable, nullptr, nullptr, nullptr);
    reset("unlocked");
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
    std::puts("ready");
    std::fflush(stdout);
}

void on_lost(GDBusConnection*, const gchar*, gpointer) {
    std::fputs("could not own org.freedesktop.secrets\n", stderr);
    std::exit(2);
}

}  // namespace

int main() {
    g.info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    if (!g.info) return 2;
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, on_lost,
                   nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
