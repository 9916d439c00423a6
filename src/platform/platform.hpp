#pragma once
#include <memory>

#include "platform/audio_loopback.hpp"
#include "platform/child_processes.hpp"
#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "platform/desktop_theme.hpp"
#include "platform/native_text_direction.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/environment.hpp"
#include "platform/file_manager.hpp"
#include "platform/save_dialogs.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/input_monitor.hpp"
#include "platform/keyboard_input.hpp"
#include "platform/loopback_file_server.hpp"
#include "platform/main_loop.hpp"
#include "platform/message_box.hpp"
#include "platform/process_table.hpp"
#include "platform/processes.hpp"
#include "platform/tray.hpp"
#include "platform/webview_host.hpp"
#include "platform/screens.hpp"
#include "platform/selection_source.hpp"

namespace nimbrel::platform {

// The operating-system services the program uses, as one set of interfaces. The Linux backend
// and the fake backend each provide a complete set; core code sees only these.
struct Platform {
    std::shared_ptr<Environment> env;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<MainLoop> main_loop;
    std::shared_ptr<MessageBoxes> message_boxes;
    std::shared_ptr<Processes> processes;
    std::shared_ptr<GlobalShortcuts> global_shortcuts;
    std::shared_ptr<WebviewHost> webview;
    std::shared_ptr<ClipboardReader> clipboard_reader;
    std::shared_ptr<ClipboardWriter> clipboard_writer;
    std::shared_ptr<KeyboardInput> keyboard;
    std::shared_ptr<DesktopWindows> desktop_windows;
    std::shared_ptr<Screens> screens;
    std::shared_ptr<ProcessTable> process_table;
    std::shared_ptr<Trays> trays;
    std::shared_ptr<DesktopTheme> desktop_theme;
    std::shared_ptr<NativeTextDirection> text_direction;
    std::shared_ptr<FileManager> file_manager;
    std::shared_ptr<SaveDialogs> save_dialogs;
    std::shared_ptr<SelectionSource> selections;
    std::shared_ptr<ChildProcesses> child_processes;
    std::shared_ptr<AudioLoopback> audio_loopback;
    std::shared_ptr<LoopbackFileServer> file_server;
    // The whole desktop's key presses and clicks; null where they cannot be watched.
    std::shared_ptr<InputMonitor> input_monitor;
    // The user's keyring, where the session key and the sync password are kept.
    std::shared_ptr<CredentialStore> credentials;
};

}  // namespace nimbrel::platform
