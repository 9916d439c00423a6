#pragma once
#include "framework/app.hpp"

// What the clip commands need of the main panel's visibility logic.
namespace nimbrel::clipboard {

// A menu is about to open over the panel: its focus loss must not hide the panel.
void pause_panel_blur(framework::App& app);
// The menu has closed: the pause ends and the panel's grace period starts now.
void panel_menu_closed(framework::App& app);

// Before a paste: closes the preview window when it is open, then hides the panel.
void hide_panel_for_paste(framework::App& app);

}  // namespace nimbrel::clipboard
