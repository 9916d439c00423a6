#pragma once
#include <optional>
#include <string>
#include <vector>

#include "clipboard/capture_store.hpp"
#include "clipboard/clipboard_reader.hpp"
#include "platform/desktop_windows.hpp"

namespace nimbrel::clipboard {

// The application in front: its executable's stem (from the process of the active window, on this
// host) and its window class.
struct ForegroundApp {
    std::optional<std::string> exe_stem;
    std::optional<platform::WindowClass> window_class;
};
ForegroundApp foreground_app(platform::DesktopWindows& windows);

// The name a clip records as its source: the executable's stem, else the window's class.
std::optional<std::string> source_app_name(const ForegroundApp& app);

// The first of the stem, the class instance and the class name that an ignored entry matches.
// A sandboxed application's process may be a runtime's, so its class counts too.
std::optional<std::string> ignored_app_match(const std::vector<std::string>& ignored, const ForegroundApp& app);

// The clipboard monitor: reads each clipboard change, drops the program's own writes and copies
// made while an ignored application is in front, and hands the rest to the serial store queue.
// It keeps the application only weakly: the application owns the monitor's thread for the whole
// process, and an application that is gone (in tests) ends the loop.
class ClipboardMonitor {
public:
    explicit ClipboardMonitor(CaptureContext ctx);

    enum class Next { Wait, Continue, Paused };
    // One turn of the loop after the watch deadline: read, filter, queue. Wait: nothing more to do
    // until the clipboard changes (or 500 ms pass, for a change still being retried). Paused: the
    // program is copying another application's selection; nothing is read until it is done.
    Next poll_once();
    // The thread's loop; returns only when the application is gone.
    void run();

    MonitorState& state() { return state_; }

private:
    std::weak_ptr<framework::App> app_;
    CaptureContext ctx_;  // without the application, which each store task takes when it is queued
    platform::Platform platform_;
    std::shared_ptr<ClipboardState> clipboard_;
    MonitorState state_;
    ReaderContext reader_;
    SerialTaskQueue queue_;
};

// Starts the thread "clipboard-mon" with the program's settings, database and tracker.
void start_clipboard_monitor(const std::shared_ptr<framework::App>& app,
                             std::function<void(framework::App&)> show_panel_after_capture = {});

}  // namespace nimbrel::clipboard
