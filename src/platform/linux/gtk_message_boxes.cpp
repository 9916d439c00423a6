#include "platform/linux/gtk_message_boxes.hpp"

#include <gtk/gtk.h>

#include <cstdio>

#include "platform/linux/gtk_init.hpp"

namespace nimbrel::platform::linux_backend {

MessageAnswer GtkMessageBoxes::show(const std::string& caption, const std::string& text, MessageIcon icon,
                                    MessageButtons buttons) {
    if (!ensure_gtk()) {
        std::fprintf(stderr, "%s\n\n%s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        return MessageAnswer::Closed;
    }
    GtkMessageType type = icon == MessageIcon::Error     ? GTK_MESSAGE_ERROR
                          : icon == MessageIcon::Warning ? GTK_MESSAGE_WARNING
                                                         : GTK_MESSAGE_INFO;
    GtkButtonsType btns = buttons == MessageButtons::Ok ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, btns, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    if (buttons != MessageButtons::Ok) {
        // GTK's own translations of the button labels, as its stock button sets use them.
        gtk_dialog_add_button(GTK_DIALOG(dialog), g_dgettext("gtk30", "_Yes"), GTK_RESPONSE_YES);
        gtk_dialog_add_button(GTK_DIALOG(dialog), g_dgettext("gtk30", "_No"), GTK_RESPONSE_NO);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                        buttons == MessageButtons::YesNoDefaultNo ? GTK_RESPONSE_NO : GTK_RESPONSE_YES);
    }
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    switch (response) {
        case GTK_RESPONSE_YES: return MessageAnswer::Yes;
        case GTK_RESPONSE_NO: return MessageAnswer::No;
        case GTK_RESPONSE_OK: return MessageAnswer::Ok;
        default: return MessageAnswer::Closed;
    }
}

}  // namespace nimbrel::platform::linux_backend
