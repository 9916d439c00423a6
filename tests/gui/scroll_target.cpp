// A GTK window showing a tall picture in a scrolled view, for the scroll-capture test. Once the
// picture is on the screen it writes "ready <window id> <picture x> <picture y>" (the picture's
// top-left corner on the screen) to the status file, and "scrolled <offset>" after every scroll.
// Wheel steps jump without animation, so every grab sees a settled view.
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* g_status = nullptr;
GtkWidget* g_image = nullptr;
bool g_ready = false;

void write_status(const std::string& line) {
    std::string tmp = std::string(g_status) + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
        std::rename(tmp.c_str(), g_status);
    }
}

gboolean report_ready(gpointer window) {
    if (g_ready) return G_SOURCE_REMOVE;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk == nullptr || !gtk_widget_get_mapped(g_image)) return G_SOURCE_CONTINUE;
    int ox = 0, oy = 0, ix = 0, iy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    if (!gtk_widget_translate_coordinates(g_image, GTK_WIDGET(window), 0, 0, &ix, &iy)) return G_SOURCE_CONTINUE;
    g_ready = true;
    write_status("ready " + std::to_string(gdk_x11_window_get_xid(gdk)) + " " + std::to_string(ox + ix) + " " +
                 std::to_string(oy + iy));
    return G_SOURCE_REMOVE;
}

void on_scrolled(GtkAdjustment* adjustment, gpointer) {
    if (g_ready) write_status("scrolled " + std::to_string(static_cast<long>(gtk_adjustment_get_value(adjustment))));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <picture> <status file> <width> <height>\n", argv[0]);
        return 2;
    }
    g_status = argv[2];
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Scroll target");
    gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[3]), std::atoi(argv[4]));
    gtk_window_move(GTK_WINDOW(window), 40, 40);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
    // A classic scroll bar beside the view: nothing is drawn over the picture while it moves.
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scrolled), FALSE);
    gtk_scrolled_window_set_kinetic_scrolling(GTK_SCROLLED_WINDOW(scrolled), FALSE);
    g_image = gtk_image_new_from_file(argv[1]);
    gtk_widget_set_halign(g_image, GTK_ALIGN_START);
    gtk_widget_set_valign(g_image, GTK_ALIGN_START);
    gtk_container_add(GTK_CONTAINER(scrolled), g_image);
    gtk_container_add(GTK_CONTAINER(window), scrolled);
    g_signal_connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled)), "value-changed",
                     G_CALLBACK(on_scrolled), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    g_timeout_add(50, report_ready, window);
    gtk_main();
    return 0;
}
