#include "platform/linux/linux_platform.hpp"

#include "platform/linux/appindicator_tray.hpp"
#include "platform/linux/gtk_message_boxes.hpp"
#include "platform/linux/gtk_native_text_direction.hpp"
#include "platform/linux/gtk_webview_host.hpp"
#include "platform/linux/freedesktop_file_manager.hpp"
#include "platform/linux/gtk_save_dialogs.hpp"
#include "platform/linux/keybinder_global_shortcuts.hpp"
#include "platform/linux/linux_clock.hpp"
#include "platform/linux/linux_environment.hpp"
#include "platform/linux/portal_desktop_theme.hpp"
#include "platform/linux/posix_processes.hpp"
#include "platform/linux/posix_child_processes.hpp"
#include "platform/linux/pulse_audio_loopback.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "platform/linux/soup_loopback_file_server.hpp"
#include "platform/linux/xi2_input_monitor.hpp"
#include "platform/linux/proc_process_table.hpp"
#include "platform/linux/x11_clipboard_reader.hpp"
#include "platform/linux/x11_clipboard_writer.hpp"
#include "platform/linux/x11_desktop_windows.hpp"
#include "platform/linux/x11_keyboard_input.hpp"
#include "platform/linux/x11_screens.hpp"
#include "platform/linux/x11_selection_source.hpp"

#include <X11/Xlib.h>

namespace nimbrel::platform::linux_backend {

Platform make_linux_platform(WebviewHostOptions webview_options) {
    // The clipboard, input, window and screen backends each use their own X connection from their
    // own threads, next to GDK's on the main thread; Xlib must know before anything opens one.
    XInitThreads();
    Platform p;
    p.env = std::make_shared<LinuxEnvironment>();
    p.clock = std::make_shared<LinuxClock>();
    p.main_loop = std::make_shared<GtkMainLoop>();
    p.message_boxes = std::make_shared<GtkMessageBoxes>();
    p.processes = std::make_shared<PosixProcesses>();
    p.global_shortcuts = std::make_shared<KeybinderGlobalShortcuts>(p.main_loop);
    p.webview = std::make_shared<GtkWebviewHost>(p.main_loop, std::move(webview_options));
    auto writer = std::make_shared<X11ClipboardWriter>();
    p.clipboard_reader = std::make_shared<X11ClipboardReader>(kClipboardReadBudget, own_clipboard_window(writer));
    p.clipboard_writer = writer;
    // The keys the keyboard sends are left out of what the input monitor reports.
    auto own_keys = std::make_shared<OwnKeyLog>();
    p.keyboard = std::make_shared<X11KeyboardInput>(own_keys);
    p.desktop_windows = std::make_shared<X11DesktopWindows>();
    auto screens = std::make_shared<X11Screens>();
    p.screens = screens;
    // GDK's scale is read on the main thread once the loop runs.
    p.main_loop->post_delayed(std::chrono::milliseconds(0), [screens] { screens->refresh_scale_from_gdk(); });
    p.process_table = std::make_shared<ProcProcessTable>();
    p.trays = std::make_shared<AppIndicatorTrays>(p.main_loop);
    p.desktop_theme = std::make_shared<PortalDesktopTheme>();
    p.text_direction = std::make_shared<GtkNativeTextDirection>(p.main_loop);
    p.file_manager = std::make_shared<FreedesktopFileManager>();
    p.save_dialogs = std::make_shared<GtkSaveDialogs>();
    p.selections = std::make_shared<X11SelectionSource>();
    p.child_processes = std::make_shared<PosixChildProcesses>();
    p.audio_loopback = std::make_shared<PulseAudioLoopback>();
    p.file_server = std::make_shared<SoupLoopbackFileServer>(p.main_loop);
    p.input_monitor = std::make_shared<Xi2InputMonitor>(own_keys);
    p.credentials = secret_service_store();
    return p;
}

}  // namespace nimbrel::platform::linux_backend
