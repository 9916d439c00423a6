#include "platform/linux/webkit_view_hooks.hpp"

#include <webkit2/webkit2.h>

namespace nimbrel::platform::linux_backend {
namespace {

using TerminatedHandler = std::function<void(const std::string&, int)>;

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* handler = static_cast<TerminatedHandler*>(data);
    int code = static_cast<int>(reason);
    (*handler)(web_process_termination_name(code), code);
}

void free_handler(gpointer data, GClosure*) { delete static_cast<TerminatedHandler*>(data); }

gboolean claim_pinch(GtkWidget*, GdkEvent* event, gpointer) {
    return event->type == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
}

}  // namespace

std::string web_process_termination_name(int reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "WEBKIT_WEB_PROCESS_CRASHED";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "WEBKIT_WEB_PROCESS_TERMINATED_BY_API";
        default: return "WEBKIT_WEB_PROCESS_TERMINATION_REASON";
    }
}

void connect_web_process_terminated(WebKitWebView* view, std::function<void(const std::string&, int)> handler) {
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                          new TerminatedHandler(std::move(handler)), free_handler, GConnectFlags(0));
}

void block_page_pinch_zoom(WebKitWebView* view) {
    g_signal_connect(view, "event", G_CALLBACK(claim_pinch), nullptr);
}

}  // namespace nimbrel::platform::linux_backend
