#include "platform/linux/gtk_popup_menu.hpp"

#include <cmath>
#include <memory>

namespace nimbrel::platform::linux_backend {
namespace {

constexpr const char* kItemId = "nimbrel-menu-item-id";

struct OpenMenu {
    GtkWidget* menu = nullptr;
    std::function<void(const std::string&)> on_chosen;
    std::function<void()> on_closed;
    bool closing = false;
};

void on_item_activate(GtkMenuItem* item, gpointer data) {
    auto* open = static_cast<OpenMenu*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId));
    if (id != nullptr && open->on_chosen) open->on_chosen(id);
}

gboolean finish(gpointer data) {
    std::unique_ptr<OpenMenu> open(static_cast<OpenMenu*>(data));
    if (open->on_closed) open->on_closed();
    gtk_widget_destroy(open->menu);
    return G_SOURCE_REMOVE;
}

void on_menu_hide(GtkWidget*, gpointer data) {
    auto* open = static_cast<OpenMenu*>(data);
    if (open->closing) return;
    open->closing = true;
    // GTK hides a menu before it activates the chosen item; let the activation come first.
    g_idle_add(finish, open);
}

// A button press at the position, as if the user had just clicked there: menus grab the pointer
// and keyboard with the time of their trigger event, and a page call carries no event of its own.
GdkEvent* trigger_event(GdkWindow* window, double x, double y) {
    GdkDisplay* display = gdk_window_get_display(window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = gtk_get_current_event_time();
    event->button.x = x;
    event->button.y = y;
    event->button.button = GDK_BUTTON_SECONDARY;
    if (pointer != nullptr) gdk_event_set_device(event, pointer);
    return event;
}

}  // namespace

base::Result<void> popup_gtk_menu(GtkWidget* toplevel, const std::vector<framework::MenuItem>& items, double x,
                                  double y, std::function<void(const std::string&)> on_chosen,
                                  std::function<void()> on_closed) {
    if (toplevel == nullptr) return base::failure("the window is gone");
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (window == nullptr || !gtk_widget_get_mapped(toplevel)) return base::failure("the window is not shown");
    if (items.empty()) return base::failure("a menu needs at least one item");
    if (!std::isfinite(x) || !std::isfinite(y)) return base::failure("the menu position is not a number");

    auto* open = new OpenMenu{gtk_menu_new(), std::move(on_chosen), std::move(on_closed)};
    g_object_ref_sink(open->menu);
    for (const auto& item : items) {
        GtkWidget* row = gtk_menu_item_new_with_label(item.label.c_str());
        g_object_set_data_full(G_OBJECT(row), kItemId, g_strdup(item.id.c_str()), g_free);
        g_signal_connect(row, "activate", G_CALLBACK(on_item_activate), open);
        gtk_widget_show(row);
        gtk_menu_shell_append(GTK_MENU_SHELL(open->menu), row);
    }
    gtk_menu_attach_to_widget(GTK_MENU(open->menu), toplevel, nullptr);
    g_signal_connect(open->menu, "hide", G_CALLBACK(on_menu_hide), open);

    GdkRectangle rect{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), 1, 1};
    GdkEvent* trigger = trigger_event(window, x, y);
    gtk_menu_popup_at_rect(GTK_MENU(open->menu), window, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
    gdk_event_free(trigger);

    if (!gtk_widget_get_visible(open->menu)) {
        // No grab (another client holds the pointer or keyboard): GTK leaves the menu hidden.
        g_signal_handlers_disconnect_by_data(open->menu, open);
        gtk_widget_destroy(open->menu);
        g_object_unref(open->menu);
        delete open;
        return base::failure("the menu could not be shown: the pointer or keyboard is held by another application");
    }
    // The reference taken above is dropped with the menu in finish().
    g_object_unref(open->menu);
    return {};
}

}  // namespace nimbrel::platform::linux_backend
