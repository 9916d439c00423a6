#pragma once
#include <atomic>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "framework/cursor_screen.hpp"
#include "framework/command.hpp"
#include "framework/poisonable.hpp"

namespace nimbrel::framework {
class App;
}

namespace nimbrel::capture {

inline constexpr const char* kOverlayLabel = "screenshot-overlay";

// The screenshot sessions of an App, made on first use. The generation moves on with every
// session start and every dismissal; work that finds it moved since its snapshot belongs to a
// superseded session and is dropped.
struct ScreenshotSessions {
    std::atomic<std::uint64_t> generation{0};
};
std::atomic<std::uint64_t>& screenshot_generation(framework::App& app);

// The monitor of the latest session (never cleared), for the mode switches.
struct ScreenshotSelection {
    framework::Poisonable<std::optional<framework::CursorScreen>> cursor_screen;
};

// One screenshot session: grabs the monitor under the cursor into the screenshot file, lays the
// overlay over that monitor with the focus, sends it "screenshot-overlay-show" after 40 ms and
// then the pickable windows, each only while the session is current. Blocking; runs on the
// hotkey's own thread. Failures are logged.
void start_area_selection(framework::App& app);

// Dismisses the overlay: a new generation (under the screenshot record's lock), the window
// hidden and "screenshot-overlay-clear" sent. The record and its file stay. What the session
// freed goes back to the system a little later.
void clear_screenshot_overlay(framework::App& app);

// The overlay page has painted the picture of the session: the window shows the page instead of
// the picture it stood in with. Anything from another window or an older session is ignored.
void capture_overlay_painted(framework::App& app, const std::string& label, std::uint64_t session);

// Hands back, a little later, the memory a capture freed: the program's heap and the pages'
// cached pictures.
void give_back_capture_memory(framework::App& app);

std::optional<framework::CursorScreen> read_selection_screen(framework::App& app);

// The screenshot hotkey's action: starts "screenshot-hk" running a session.
void on_screenshot_hotkey(framework::App& app);

// Set-up: registers the selection state and prepares the capture windows.
void setup_screen_tools(framework::App& app);

// Page command: clear_screenshot_overlay; null.
nlohmann::json cmd_close_screenshot_overlay(framework::CommandContext& ctx);
// Page command {session}: capture_overlay_painted for the calling window; null.
nlohmann::json cmd_capture_overlay_painted(framework::CommandContext& ctx);

}  // namespace nimbrel::capture
