// An undecorated GTK window of one solid colour at a given place and size, kept below other
// windows, for tests that need another application's pixels on the screen. Once it has been drawn
// it writes "ready <window id> <x> <y> <width> <height>" (where it really is) to the status file.
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* g_status = nullptr;
GdkRGBA g_colour{};
bool g_ready = false;

void write_status(const std::string& line) {
    std::string tmp = std::string(g_status) + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
        std::rename(tmp.c_str(), g_status);
    }
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
    gdk_cairo_set_source_rgba(cr, &g_colour);
    cairo_paint(cr);
    if (!g_ready) {
        g_ready = true;
        GdkWindow* gdk = gtk_widget_get_window(widget);
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        write_status("ready " + std::to_string(gdk_x11_window_get_xid(gdk)) + " " + std::to_string(x) + " " +
                     std::to_string(y) + " " + std::to_string(gdk_window_get_width(gdk)) + " " +
                     std::to_string(gdk_window_get_height(gdk)));
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7 || !gdk_rgba_parse(&g_colour, argv[6])) {
        std::fprintf(stderr, "usage: %s <status file> <x> <y> <width> <height> <#rrggbb>\n", argv[0]);
        return 2;
    }
    g_status = argv[1];
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Colour window");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    // Below the windows under test, and it never takes the focus from them.
    gtk_window_set_keep_below(GTK_WINDOW(window), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_widget_set_size_request(window, std::atoi(argv[4]), std::atoi(argv[5]));
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
