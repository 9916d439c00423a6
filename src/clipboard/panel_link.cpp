#include "clipboard/panel_link.hpp"

namespace nimbrel::clipboard {

// The panel's flags live with its visibility logic, which joins the program separately; until
// then the panel has no hide-on-blur to pause.
void pause_panel_blur(framework::App&) {}
void panel_menu_closed(framework::App&) {}

}  // namespace nimbrel::clipboard
