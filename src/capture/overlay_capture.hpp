#pragma once
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/command.hpp"

namespace nimbrel::capture {

// Opens the screenshot editor on the recorded screenshot; fails with the error text. The editor
// registers it as managed state; without one the editor is not available.
struct ScreenshotEditorOpener {
    std::function<base::Result<void>(framework::App&)> open;
};
base::Result<void> open_screenshot_editor(framework::App& app);

// Page commands of the overlay's end: the flattened selection (Base64 PNG) to the clipboard, or
// the native crop of the recorded capture to the clipboard and the editor.
nlohmann::json cmd_confirm_overlay_capture(framework::CommandContext& ctx);
nlohmann::json cmd_crop_screenshot_region(framework::CommandContext& ctx);

// Test support: registered as managed state, runs between the confirm's decode and its
// generation check.
struct ConfirmDecodedHook {
    std::function<void()> run;
};

}  // namespace nimbrel::capture
