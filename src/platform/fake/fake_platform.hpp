#pragma once
#include <memory>

#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "platform/fake/fake_desktop_windows.hpp"
#include "platform/fake/fake_environment.hpp"
#include "platform/fake/fake_file_manager.hpp"
#include "platform/fake/fake_save_dialogs.hpp"
#include "platform/fake/fake_global_shortcuts.hpp"
#include "platform/fake/fake_input_monitor.hpp"
#include "platform/fake/fake_keyboard_input.hpp"
#include "platform/fake/fake_main_loop.hpp"
#include "platform/fake/fake_message_boxes.hpp"
#include "platform/fake/fake_native_text_direction.hpp"
#include "platform/fake/fake_selection_source.hpp"
#include "platform/fake/fake_process_table.hpp"
#include "platform/fake/fake_processes.hpp"
#include "platform/fake/fake_child_processes.hpp"
#include "platform/fake/fake_audio_loopback.hpp"
#include "platform/fake/fake_loopback_file_server.hpp"
#include "platform/fake/fake_tray.hpp"
#include "platform/fake/fake_webview_host.hpp"
#include "platform/fake/fake_x11_clipboard.hpp"
#include "platform/fake/fake_screens.hpp"
#include "platform/platform.hpp"

namespace nimbrel::platform::fake {

// A complete fake platform with typed access to each fake for tests. Its clipboard has X11's shape,
// like the program's own platform; a test of the rules for numbered formats sets a FakeClipboard
// as the platform's reader and writer.
struct FakePlatform {
    std::shared_ptr<FakeEnvironment> env = std::make_shared<FakeEnvironment>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeMainLoop> main_loop = std::make_shared<FakeMainLoop>(clock);
    std::shared_ptr<FakeMessageBoxes> message_boxes = std::make_shared<FakeMessageBoxes>();
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    std::shared_ptr<FakeGlobalShortcuts> global_shortcuts = std::make_shared<FakeGlobalShortcuts>();
    std::shared_ptr<FakeWebviewHost> webview = std::make_shared<FakeWebviewHost>();
    std::shared_ptr<FakeX11Clipboard> clipboard = std::make_shared<FakeX11Clipboard>();
    std::shared_ptr<FakeKeyboardInput> keyboard = std::make_shared<FakeKeyboardInput>();
    std::shared_ptr<FakeDesktopWindows> desktop_windows = std::make_shared<FakeDesktopWindows>();
    std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
    std::shared_ptr<FakeProcessTable> process_table = std::make_shared<FakeProcessTable>();
    std::shared_ptr<FakeTrays> trays = std::make_shared<FakeTrays>();
    std::shared_ptr<FakeDesktopTheme> desktop_theme = std::make_shared<FakeDesktopTheme>();
    std::shared_ptr<FakeNativeTextDirection> text_direction = std::make_shared<FakeNativeTextDirection>();
    std::shared_ptr<FakeFileManager> file_manager = std::make_shared<FakeFileManager>();
    std::shared_ptr<FakeSaveDialogs> save_dialogs = std::make_shared<FakeSaveDialogs>();
    std::shared_ptr<FakeSelectionSource> selections = std::make_shared<FakeSelectionSource>();
    std::shared_ptr<FakeChildProcesses> child_processes = std::make_shared<FakeChildProcesses>();
    std::shared_ptr<FakeAudioLoopback> audio_loopback = std::make_shared<FakeAudioLoopback>();
    std::shared_ptr<FakeLoopbackFileServer> file_server = std::make_shared<FakeLoopbackFileServer>();
    std::shared_ptr<FakeInputMonitor> input_monitor = std::make_shared<FakeInputMonitor>();
    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();

    Platform platform() const {
        return Platform{env,     clock,     main_loop, message_boxes, processes,       global_shortcuts,
                        webview, clipboard->reader(), clipboard->writer(), keyboard,      desktop_windows, screens,
                        process_table, trays, desktop_theme, text_direction, file_manager, save_dialogs,
                        selections, child_processes, audio_loopback, file_server, input_monitor,
                        credentials};
    }
};

}  // namespace nimbrel::platform::fake
