#pragma once
#include <chrono>
#include <nlohmann/json_fwd.hpp>

#include "framework/command.hpp"

namespace nimbrel::clipboard {

// How long a paste waits at most after giving the focus back to the application it pastes into:
// it goes on as soon as the desktop reports the focus there.
inline constexpr std::chrono::milliseconds kRefocusDelay{300};

// The text a paste rejects with when its paste keys could not be sent.
inline constexpr const char* kPasteKeysNotSent = "The paste keys could not be sent to the application";

// copy_clip: id; puts the clip back on the clipboard. null. A deleted clip is "Clip not found".
nlohmann::json cmd_copy_clip(framework::CommandContext& ctx);

// paste_clip: id; hides the panel, gives the focus back to the application that had it, waits
// until it has it (at most kRefocusDelay), puts the clip on the clipboard and sends the paste keys (simulate_paste). null;
// kPasteKeysNotSent when the keys could not be sent. The clip stays on the clipboard.
nlohmann::json cmd_paste_clip(framework::CommandContext& ctx);

// paste_clip_plain: id; as paste_clip with only the clip's text. A clip without text pastes
// nothing: no clipboard write, no paste keys.
nlohmann::json cmd_paste_clip_plain(framework::CommandContext& ctx);

}  // namespace nimbrel::clipboard
