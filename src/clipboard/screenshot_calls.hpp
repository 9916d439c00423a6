#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "framework/command.hpp"

namespace nimbrel::clipboard {

// What the clipboard's commands ask of the screenshot editor. The capture gives its call at
// set-up, so this folder needs no capture code; without it the editor holds no clip.
struct ScreenshotCalls {
    // The clip whose picture the editor shows; none for a fresh capture or no picture. Rejects
    // the command (throws) when the editor's record cannot be read.
    std::function<std::optional<std::int64_t>(framework::CommandContext&)> edited_clip_id;
};

}  // namespace nimbrel::clipboard
