#include "platform/linux/appindicator_tray.hpp"

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>

#include "base/png_codec.hpp"
#include "framework/log.hpp"
#include "platform/linux/gtk_init.hpp"
#include "platform/linux/x11_connection.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

std::string fnv1a_hex(const TrayImage& image) {
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](std::uint8_t b) {
        h ^= b;
        h *= 1099511628211ULL;
    };
    for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(image.width >> (8 * i)));
    for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(image.height >> (8 * i)));
    for (auto b : image.rgba) mix(b);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The menu's items hold their id and the shared handler.
struct ItemData {
    std::string id;
    std::shared_ptr<TrayMenuHandler> handler;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<ItemData*>(data);
    // The click or key that chose the item; the window it opens is presented with its time.
    std::uint32_t time = gtk_get_current_event_time();
    if (*item->handler) (*item->handler)(item->id, time);
}

GtkWidget* build_menu(const std::vector<TrayMenuEntry>& entries, const std::shared_ptr<TrayMenuHandler>& handler) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : entries) {
        GtkWidget* item = nullptr;
        if (entry.kind == TrayMenuEntry::Kind::Separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(entry.text.c_str());
            gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
            gtk_widget_set_name(item, entry.id.c_str());
            g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new ItemData{entry.id, handler},
                                  [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); },
                                  GConnectFlags{});
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    return menu;
}

class AppIndicatorTrayIcon final : public TrayIcon, public std::enable_shared_from_this<AppIndicatorTrayIcon> {
public:
    AppIndicatorTrayIcon(std::weak_ptr<AppIndicatorTrays> trays, std::string id, TrayMenuHandler handler)
        : trays_(std::move(trays)), id_(std::move(id)), handler_(std::make_shared<TrayMenuHandler>(std::move(handler))) {}

    ~AppIndicatorTrayIcon() override {
        if (indicator_ != nullptr) g_object_unref(indicator_);
    }

    // Main thread.
    base::Result<void> create(const TraySpec& spec) {
        auto trays = trays_.lock();
        std::string file = trays ? trays->icon_file(spec.icon) : std::string();
        if (file.empty()) return base::failure("cannot write the tray icon's picture");
        indicator_ = app_indicator_new(id_.c_str(), file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (indicator_ == nullptr) return base::failure("cannot create the tray icon");
        app_indicator_set_title(indicator_, spec.title.c_str());
        apply_menu(spec.menu);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        return {};
    }

    const std::string& id() const override { return id_; }

    bool set_icon(const TrayImage& image) override {
        return on_main([image](AppIndicatorTrayIcon& self) {
            auto trays = self.trays_.lock();
            std::string file = trays ? trays->icon_file(image) : std::string();
            if (file.empty()) return false;
            app_indicator_set_icon_full(self.indicator_, file.c_str(), "");
            return true;
        });
    }

    bool set_menu(std::vector<TrayMenuEntry> menu) override {
        return on_main([menu = std::move(menu)](AppIndicatorTrayIcon& self) {
            self.apply_menu(menu);
            return true;
        });
    }

private:
    void apply_menu(const std::vector<TrayMenuEntry>& entries) {
        // The indicator keeps its own reference; the floating one of the new menu is ours to sink.
        GtkWidget* menu = build_menu(entries, handler_);
        g_object_ref_sink(menu);
        app_indicator_set_menu(indicator_, GTK_MENU(menu));
        g_object_unref(menu);
    }

    // On the main thread: at once there, else posted (the answer is then whether it was posted).
    template <class F>
    bool on_main(F fn) {
        auto trays = trays_.lock();
        if (!trays || indicator_ == nullptr) return false;
        if (trays->main_loop()->is_main_thread()) return fn(*this);
        trays->main_loop()->post([self = shared_from_this(), fn = std::move(fn)]() mutable { (void)fn(*self); });
        return true;
    }

    std::weak_ptr<AppIndicatorTrays> trays_;
    std::string id_;
    std::shared_ptr<TrayMenuHandler> handler_;
    AppIndicator* indicator_ = nullptr;
};

// A StatusNotifier watcher on the session bus that knows of at least one host (a panel that
// draws the items). A watcher without a host shows nothing.
bool status_notifier_host_registered() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    bool registered = false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (reply != nullptr) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        registered = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                     g_variant_get_boolean(value) != FALSE;
        if (value != nullptr) g_variant_unref(value);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return registered;
}

// A classic (XEmbed) system tray owns the manager selection of the default screen.
bool system_tray_running() {
    auto connection = X11Connection::open();
    if (!connection) return false;
    Display* d = connection->display();
    std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
    return XGetSelectionOwner(d, connection->atom(name)) != None;
}

}  // namespace

AppIndicatorTrays::AppIndicatorTrays(std::shared_ptr<MainLoop> main_loop) : main_loop_(std::move(main_loop)) {}

AppIndicatorTrays::~AppIndicatorTrays() {
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

base::Result<std::shared_ptr<TrayIcon>> AppIndicatorTrays::build(TraySpec spec) {
    // Allocation may still throw, and a loop that ends before the call ran breaks the promise:
    // both are the build's failure.
    try {
        if (main_loop_->is_main_thread()) return build_here(std::move(spec));
        auto promise = std::make_shared<std::promise<base::Result<std::shared_ptr<TrayIcon>>>>();
        auto future = promise->get_future();
        main_loop_->post([self = shared_from_this(), spec = std::move(spec), promise]() mutable {
            try {
                promise->set_value(self->build_here(std::move(spec)));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        return future.get();
    } catch (const std::exception& e) {
        return base::failure(e.what());
    }
}

base::Result<std::shared_ptr<TrayIcon>> AppIndicatorTrays::build_here(TraySpec spec) {
    if (!ensure_gtk()) return base::failure("cannot open the display");
    if (by_id(spec.id)) return base::failure("a tray icon with the id `" + spec.id + "` exists already");
    auto icon = std::make_shared<AppIndicatorTrayIcon>(weak_from_this(), spec.id, spec.on_menu);
    if (auto created = icon->create(spec); !created) return base::failure(created.error());
    std::lock_guard g(mutex_);
    icons_[spec.id] = icon;
    return icon;
}

std::shared_ptr<TrayIcon> AppIndicatorTrays::by_id(std::string_view id) const {
    std::lock_guard g(mutex_);
    auto it = icons_.find(std::string(id));
    return it == icons_.end() ? nullptr : it->second;
}

bool AppIndicatorTrays::host_available() {
#if defined(NIMBREL_TEST_BUILD)
    // The end-to-end tests' desktop has no tray; most of them stand in for a desktop that has one.
    if (const char* assume = std::getenv("NIMBREL_TEST_ASSUME_TRAY_HOST"); assume != nullptr && *assume == '1') {
        return true;
    }
#endif
    return status_notifier_host_registered() || system_tray_running();
}

std::string AppIndicatorTrays::icon_file(const TrayImage& image) {
    if (folder_.empty()) {
        // The runtime directory is private to the user and emptied at log-out.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::filesystem::path base = (runtime != nullptr && *runtime != '\0') ? runtime : g_get_tmp_dir();
        std::string pattern = (base / "nimbrel-tray-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            framework::log::warn("nimbrel_lib::tray", "[Tray] cannot create a folder for the tray icon under " + base.string());
            return {};
        }
        folder_ = pattern;
    }
    auto name = "nimbrel-tray-" + fnv1a_hex(image) + ".png";
    auto path = folder_ / name;
    if (written_.count(name) == 0) {
        auto png = base::encode_rgba_png(image.width, image.height, image.rgba);
        if (!png) return {};
        // Written beside and renamed, so the tray host never reads half a file.
        auto partial = folder_ / (name + ".part");
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
            if (!out) return {};
        }
        std::error_code ec;
        std::filesystem::rename(partial, path, ec);
        if (ec) return {};
        written_.insert(name);
    }
    return path.string();
}

}  // namespace nimbrel::platform::linux_backend
