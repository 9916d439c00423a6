#pragma once
#include <array>

#include "capture/area_selection.hpp"
#include "capture/overlay_capture.hpp"
#include "capture/screen_grab.hpp"
#include "framework/command.hpp"

namespace nimbrel::capture {

// The screen tools' page commands built so far.
inline constexpr std::array<framework::CommandRow, 6> kCaptureCommands = {{
    {"get_screenshot_path", framework::CommandMode::Sync, &framework::command_entry<&cmd_get_screenshot_path>},
    {"get_editor_clip_id", framework::CommandMode::Sync, &framework::command_entry<&cmd_get_editor_clip_id>},
    {"confirm_overlay_capture", framework::CommandMode::Async, &framework::command_entry<&cmd_confirm_overlay_capture>},
    {"crop_screenshot_region", framework::CommandMode::Async, &framework::command_entry<&cmd_crop_screenshot_region>},
    {"close_screenshot_overlay", framework::CommandMode::Async, &framework::command_entry<&cmd_close_screenshot_overlay>},
    {"capture_overlay_painted", framework::CommandMode::Async, &framework::command_entry<&cmd_capture_overlay_painted>},
}};

}  // namespace nimbrel::capture
