#include "platform/linux/gtk_save_dialogs.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>

#include "platform/linux/gtk_host_window.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

struct Pending {
    std::function<void(SaveDialogAnswer)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    SaveDialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            answer = std::filesystem::path(name);
            g_free(name);
        }
    }
    auto done = std::move(pending->done);
    delete pending;
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
    done(std::move(answer));
}

}  // namespace

void GtkSaveDialogs::show_save_dialog(const SaveDialogRequest& request, std::shared_ptr<framework::Window> owner,
                                      std::function<void(SaveDialogAnswer)> done) {
    GtkWindow* parent = nullptr;
    if (auto host = std::dynamic_pointer_cast<GtkHostWindow>(owner); host && host->alive() && host->widget()) {
        parent = GTK_WINDOW(host->widget());
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    // Patterns are case-sensitive: both spellings of the extension.
    std::string upper = request.extension;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    gtk_file_filter_add_pattern(filter, ("*." + request.extension).c_str());
    gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr ? TRUE : FALSE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace nimbrel::platform::linux_backend
