#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "capture/recording/recording_session.hpp"
#include "framework/command.hpp"
#include "framework/cursor_screen.hpp"
#include "framework/poisonable.hpp"
#include "platform/input_monitor.hpp"

namespace nimbrel::framework {
class App;
}

namespace nimbrel::capture {

inline constexpr const char* kKeystrokeOverlayLabel = "keystroke-overlay";
inline constexpr int kKeystrokeOverlayWidth = 340;
inline constexpr int kKeystrokeOverlayHeight = 220;

// The key presses and clicks waiting for the overlay's next poll, oldest first: (kind, text), and
// the desktop's input monitor that fills it while the overlay is on (none: the overlay stays empty).
struct InputEventQueue {
    framework::Poisonable<std::vector<std::pair<std::string, std::string>>> events;
    std::shared_ptr<platform::InputMonitor> monitor;
};

// Where the overlay goes so that its right edge meets the region's and its top the region's top,
// in physical pixels of the virtual screen; no value without a region.
std::optional<framework::PhysicalPosition> keystroke_overlay_position(const std::optional<RecordingRegion>& region,
                                                                      const std::optional<framework::CursorScreen>& screen);

// The pills' outline as the page sends it, [[x, y, w, h], ...] in page pixels of a window of
// `size` physical pixels at `scale`: physical rectangles clipped to the window. The error text for
// anything else (at most 256 rectangles of four finite numbers).
std::variant<std::vector<framework::PhysicalRect>, std::string> keystroke_overlay_shape(const nlohmann::json& rects,
                                                                                        double scale,
                                                                                        framework::PhysicalSize size);

// Builds (or rebuilds) the overlay window over the recorded region and starts watching input.
// The window shows nothing until its page sends where its pills are: without a compositor it is
// an opaque rectangle, cut (X Shape) to the pills.
// The framework's error text when the window cannot be built.
base::Result<void> show_keystroke_overlay(framework::App& app);
// Stops watching input and closes the window; failures are ignored.
void hide_keystroke_overlay(framework::App& app);
// What a recording's stop does: hides the overlay and empties the queue.
void stop_keystroke_overlay(framework::App& app);
// Every waiting event, oldest first, as [[kind, text], ...]; the queue is empty afterwards.
nlohmann::json take_input_events(InputEventQueue& queue);

nlohmann::json cmd_toggle_input_overlay(framework::CommandContext& ctx);
nlohmann::json cmd_get_pending_input_events(framework::CommandContext& ctx);
// "rects": the part of the overlay window that shows, from its page.
nlohmann::json cmd_set_input_overlay_shape(framework::CommandContext& ctx);

// Registers the queue with the platform's input monitor and the recording's stop hook (set-up,
// after the recording state).
void setup_input_overlay(framework::App& app);

inline constexpr std::array<framework::CommandRow, 3> kInputOverlayCommands = {{
    {"toggle_input_overlay", framework::CommandMode::Async, &framework::command_entry<&cmd_toggle_input_overlay>},
    {"get_pending_input_events", framework::CommandMode::Sync,
     &framework::command_entry<&cmd_get_pending_input_events>},
    {"set_input_overlay_shape", framework::CommandMode::Sync, &framework::command_entry<&cmd_set_input_overlay_shape>},
}};

}  // namespace nimbrel::capture
