#pragma once
#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace nimbrel::platform::linux_backend {

// The engine's name of a web-process termination reason ("WEBKIT_WEB_PROCESS_CRASHED" for 0).
std::string web_process_termination_name(int reason);

// Calls the handler with the reason's name and number each time the view's web process ends
// other than by the view going away ("web-process-terminated"). The handler stays for the life
// of the view; a window's framework implementation calls this from on_web_process_failed.
void connect_web_process_terminated(WebKitWebView* view,
                                    std::function<void(const std::string& reason_name, int reason_code)> handler);

// Claims touchpad pinch events on the view before WebKit's own handling, so a pinch no longer
// scales the page; other input passes untouched. Touch-screen pinches go through WebKit's own
// gesture recogniser, which has no switch in WebKitGTK 4.1, and stay as they are.
void block_page_pinch_zoom(WebKitWebView* view);

}  // namespace nimbrel::platform::linux_backend
