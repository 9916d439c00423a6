#pragma once
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "framework/command.hpp"

namespace nimbrel::framework {
class App;
}

namespace nimbrel::capture {

// Whether both sides of the selection are above 10 pixels; the refusal
// "Selection too small to capture: {w}x{h}" when they are not.
base::Result<void> check_selection_large_enough(std::uint32_t width, std::uint32_t height);
// Brings the screenshot overlay back in its edit phase on the region after a failed switch.
void restore_screenshot_overlay(framework::App& app, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                std::uint32_t height);

// The screenshot overlay's region handed to a recording or a scroll capture instead.
nlohmann::json cmd_switch_screenshot_to_recording(framework::CommandContext& ctx);
nlohmann::json cmd_switch_screenshot_to_scroll_capture(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 2> kOverlaySwitchCommands = {{
    {"switch_screenshot_to_recording", framework::CommandMode::Async,
     &framework::command_entry<&cmd_switch_screenshot_to_recording>},
    {"switch_screenshot_to_scroll_capture", framework::CommandMode::Async,
     &framework::command_entry<&cmd_switch_screenshot_to_scroll_capture>},
}};

}  // namespace nimbrel::capture
