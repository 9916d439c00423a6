// A stand-in for an application that holds what the user copied: owns the CLIPBOARD selection with
// one target per pair of arguments, each answered with the bytes of its file, as applications
// that offer a copy in several formats (HTML and text, say) do. Prints "ready" once it owns the
// clipboard and "cleared" when another client takes it; runs until it is ended.
//   clipboard_owner <target> <file> [<target> <file>...]
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Offer {
    std::string target;
    std::string bytes;
};

std::vector<Offer> g_offers;

void announce(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

void on_get(GtkClipboard*, GtkSelectionData* data, guint index, gpointer) {
    const auto& offer = g_offers.at(index);
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(offer.bytes.data()), static_cast<gint>(offer.bytes.size()));
}

void on_clear(GtkClipboard*, gpointer) { announce("cleared"); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fputs("usage: clipboard_owner <target> <file> [<target> <file>...]\n", stderr);
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        std::ifstream in(argv[i + 1], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "clipboard_owner: cannot read %s\n", argv[i + 1]);
            return 2;
        }
        g_offers.push_back({argv[i], std::string(std::istreambuf_iterator<char>(in), {})});
    }
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    std::vector<GtkTargetEntry> targets;
    for (std::size_t i = 0; i < g_offers.size(); ++i) {
        targets.push_back({const_cast<gchar*>(g_offers[i].target.c_str()), 0, static_cast<guint>(i)});
    }
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()), on_get, on_clear,
                                     nullptr)) {
        std::fputs("clipboard_owner: could not take the clipboard\n", stderr);
        return 1;
    }
    announce("ready");
    gtk_main();
    return 0;
}
