// A small GTK window with one text field, for tests that paste into another application. It
// writes "ready <window id>" to the status file once its field has the keyboard focus, then the
// field's text after every change ("text <text>"), each as a whole new file.
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <cstdio>
#include <string>

namespace {

const char* g_status = nullptr;

void write_status(const std::string& line) {
    std::string tmp = std::string(g_status) + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
        std::rename(tmp.c_str(), g_status);
    }
}

void on_changed(GtkEditable* editable, gpointer) {
    write_status(std::string("text ") + gtk_entry_get_text(GTK_ENTRY(editable)));
}

bool g_focused = false;

gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
    g_focused = true;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    GdkWindow* window = gtk_widget_get_window(top);
    if (window != nullptr) write_status("ready " + std::to_string(gdk_x11_window_get_xid(window)));
    return FALSE;
}

// A window manager that is still starting, or busy, may map the window without giving it the
// focus; ask for it again until it arrives.
gboolean ask_for_focus(gpointer window) {
    if (g_focused) return G_SOURCE_REMOVE;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window))) {
        gtk_window_present_with_time(GTK_WINDOW(window), gdk_x11_get_server_time(gdk));
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <status file>\n", argv[0]);
        return 2;
    }
    g_status = argv[1];
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    // A steady caret: screen comparisons around the window never catch it mid-blink.
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "paste target");
    gtk_window_set_default_size(GTK_WINDOW(window), 360, 60);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    g_timeout_add(500, ask_for_focus, window);
    gtk_main();
    return 0;
}
