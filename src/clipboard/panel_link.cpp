#include "clipboard/panel_link.hpp"

namespace nimbrel::clipboard {

// The panel's flags live with its visibility logic, which joins the program separately; until
// then the panel has no hide-on-blur to pause.
void pause_panel_blur(framework::App&) {}
void panel_menu_closed(framework::App&) {}

void hide_panel_for_paste(framework::App& app) {
    if (auto preview = app.windows().get("preview")) (void)preview->close();
    if (auto main = app.windows().get("main")) (void)main->hide();
}

}  // namespace nimbrel::clipboard
