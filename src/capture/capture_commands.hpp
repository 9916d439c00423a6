#pragma once
#include <array>

#include "capture/screen_grab.hpp"
#include "framework/command.hpp"

namespace nimbrel::capture {

// The screen tools' page commands built so far.
inline constexpr std::array<framework::CommandRow, 2> kCaptureCommands = {{
    {"get_screenshot_path", framework::CommandMode::Sync, &framework::command_entry<&cmd_get_screenshot_path>},
    {"get_editor_clip_id", framework::CommandMode::Sync, &framework::command_entry<&cmd_get_editor_clip_id>},
}};

}  // namespace nimbrel::capture
