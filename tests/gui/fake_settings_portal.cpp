// A stand-in desktop portal for the end-to-end tests: owns org.freedesktop.portal.Desktop on the
// session bus and answers org.freedesktop.portal.Settings for org.freedesktop.appearance
// color-scheme with the value the test gives it, so that a test decides what the program reads
// whether or not the machine has a real portal installed.
//
// Standard input sets the answer, one line each: a number (0 no preference, 1 dark, 2 light) is
// answered and announced with SettingChanged; "none" answers NotFound, as a portal without an
// appearance backend does. Standard output says "ready" once the name is owned and "read <answer>"
// for every read of the colour scheme, so a test knows when the program has looked.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const kIntrospection =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadAll'><arg type='as' name='namespaces' direction='in'/>"
    "<arg type='a{sa{sv}}' name='value' direction='out'/></method>"
    "<method name='Read'><arg type='s' name='namespace' direction='in'/><arg type='s' name='key' direction='in'/>"
    "<arg type='v' name='value' direction='out'/></method>"
    "<method name='ReadOne'><arg type='s' name='namespace' direction='in'/><arg type='s' name='key' direction='in'/>"
    "<arg type='v' name='value' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s' name='namespace'/><arg type='s' name='key'/><arg type='v' name='value'/>"
    "</signal>"
    "<property name='version' type='u' access='read'/>"
    "</interface></node>";

constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";

GDBusConnection* g_bus = nullptr;
bool g_answered = true;
guint32 g_scheme = 0;

void announce(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
    const std::string name = method;
    if (name == "ReadAll") {
        GVariantBuilder all;
        g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
        if (g_answered) {
            GVariantBuilder keys;
            g_variant_builder_init(&keys, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&keys, "{sv}", kKey, g_variant_new_uint32(g_scheme));
            g_variant_builder_add(&all, "{sa{sv}}", kNamespace, &keys);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &all));
        return;
    }
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_variant_get(params, "(&s&s)", &ns, &key);
    const bool ours = std::string(ns) == kNamespace && std::string(key) == kKey;
    if (ours) announce(g_answered ? ("read " + std::to_string(g_scheme)).c_str() : "read none");
    if (!ours || !g_answered) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                   "Requested setting not found");
        return;
    }
    GVariant* value = g_variant_new_uint32(g_scheme);
    // Read is the older method: its answer is wrapped in one more variant than ReadOne's.
    if (name == "Read") value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(2);
}

const GDBusInterfaceVTable kVtable = {on_call, on_property, nullptr, {nullptr}};

void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
    g_bus = bus;
    auto* info = static_cast<GDBusNodeInfo*>(data);
    g_dbus_connection_register_object(bus, kObjectPath, info->interfaces[0], &kVtable, nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) { announce("ready"); }

void on_lost(GDBusConnection*, const gchar*, gpointer) {
    std::fputs("could not own org.freedesktop.portal.Desktop\n", stderr);
    std::exit(2);
}

// Takes "none" or a scheme number as the answer from now on; false for anything else.
bool take_answer(const std::string& answer) {
    if (answer == "none") {
        g_answered = false;
        return true;
    }
    if (answer != "0" && answer != "1" && answer != "2") return false;
    g_answered = true;
    g_scheme = static_cast<guint32>(answer[0] - '0');
    if (g_bus != nullptr) {
        g_dbus_connection_emit_signal(g_bus, nullptr, kObjectPath, kInterface, "SettingChanged",
                                      g_variant_new("(ssv)", kNamespace, kKey, g_variant_new_uint32(g_scheme)),
                                      nullptr);
    }
    return true;
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* line = nullptr;
    GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) std::exit(0);
    const std::string answer = line != nullptr ? g_strstrip(line) : "";
    g_free(line);
    if (answer.empty()) return TRUE;
    if (take_answer(answer)) {
        announce(("set " + answer).c_str());
    } else {
        std::fprintf(stderr, "fake_settings_portal: unknown answer '%s'\n", answer.c_str());
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: fake_settings_portal <first answer: 0, 1, 2 or none>\n", stderr);
        return 2;
    }
    if (!take_answer(argv[1])) {
        std::fprintf(stderr, "fake_settings_portal: unknown answer '%s'\n", argv[1]);
        return 2;
    }
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                   on_lost, info, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
