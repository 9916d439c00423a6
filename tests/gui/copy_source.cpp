// A stand-in for an application whose text field never takes the primary selection (as some
// toolkits' fields do not), so that a program wanting the selected text must copy it with Ctrl+C.
// Shows a GTK text view holding its argument, all of it selected, and writes to the status file
// "ready <window id>" once the view has the keyboard focus, then "copied" after every copy. Every
// key it gets is added to "<status file>.keys" as "<press|release> <key name> <modifier mask>", so a
// test can tell what reached it.
//   copy_source <status file> <text>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <cstdio>
#include <string>

namespace {

const char* g_status = nullptr;
bool g_focused = false;

void write_status(const std::string& line) {
    std::string tmp = std::string(g_status) + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
        std::rename(tmp.c_str(), g_status);
    }
}

// A text view adds the primary selection to its buffer when it is realized; taken off again, the
// buffer selects without owning it.
void on_realize(GtkWidget* view, gpointer) {
    gtk_text_buffer_remove_selection_clipboard(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)),
                                               gtk_widget_get_clipboard(view, GDK_SELECTION_PRIMARY));
}

void on_copy(GtkTextView*, gpointer) { write_status("copied"); }

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
    if (FILE* f = std::fopen((std::string(g_status) + ".keys").c_str(), "ab")) {
        const char* name = gdk_keyval_name(event->keyval);
        std::fprintf(f, "%s %s %u\n", event->type == GDK_KEY_PRESS ? "press" : "release", name != nullptr ? name : "?",
                     event->state & gtk_accelerator_get_default_mod_mask());
        std::fclose(f);
    }
    return FALSE;
}

gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
    if (g_focused) return FALSE;
    g_focused = true;
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
    if (window != nullptr) write_status("ready " + std::to_string(gdk_x11_window_get_xid(window)));
    return FALSE;
}

// A busy window manager may map the window without the focus; ask again until it arrives.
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
    if (argc != 3) {
        std::fputs("usage: copy_source <status file> <text>\n", stderr);
        return 2;
    }
    g_status = argv[1];
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "copy source");
    gtk_window_set_default_size(GTK_WINDOW(window), 360, 60);
    GtkWidget* view = gtk_text_view_new();
    g_signal_connect_after(view, "realize", G_CALLBACK(on_realize), nullptr);
    g_signal_connect(view, "copy-clipboard", G_CALLBACK(on_copy), nullptr);
    g_signal_connect(view, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(view, "key-release-event", G_CALLBACK(on_key), nullptr);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_set_text(buffer, argv[2], -1);
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_text_buffer_select_range(buffer, &start, &end);
    gtk_widget_grab_focus(view);
    g_timeout_add(500, ask_for_focus, window);
    gtk_main();
    return 0;
}
