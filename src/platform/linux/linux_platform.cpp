#include "platform/linux/linux_platform.hpp"

#include "platform/linux/gtk_message_boxes.hpp"
#include "platform/linux/gtk_webview_host.hpp"
#include "platform/linux/keybinder_global_shortcuts.hpp"
#include "platform/linux/linux_clock.hpp"
#include "platform/linux/linux_environment.hpp"
#include "platform/linux/posix_processes.hpp"
#include "platform/linux/proc_process_table.hpp"

namespace nimbrel::platform::linux_backend {

Platform make_linux_platform(WebviewHostOptions webview_options) {
    Platform p;
    p.env = std::make_shared<LinuxEnvironment>();
    p.clock = std::make_shared<LinuxClock>();
    p.main_loop = std::make_shared<GtkMainLoop>();
    p.message_boxes = std::make_shared<GtkMessageBoxes>();
    p.processes = std::make_shared<PosixProcesses>();
    p.global_shortcuts = std::make_shared<KeybinderGlobalShortcuts>(p.main_loop);
    p.webview = std::make_shared<GtkWebviewHost>(p.main_loop, std::move(webview_options));
    p.process_table = std::make_shared<ProcProcessTable>();
    return p;
}

}  // namespace nimbrel::platform::linux_backend
