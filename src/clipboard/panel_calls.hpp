#pragma once
#include <functional>

#include "framework/app.hpp"

namespace nimbrel::clipboard {

// What the clipboard's and the capture's commands ask of the panel. The panel gives its own
// calls at set-up, so these folders need no panel code; a call not given does nothing, as in a
// program without a panel.
struct PanelCalls {
    // Hides the panel so that the application that had the focus gets it back.
    std::function<void(framework::App&)> hide;
    // A native dialog opens, or closes: while one is open the panel does not hide on focus loss.
    std::function<void(framework::App&)> dialog_opened;
    std::function<void(framework::App&)> dialog_closed;
};

inline void call_panel(framework::App& app, std::function<void(framework::App&)> PanelCalls::*call) {
    auto calls = app.state().try_get<PanelCalls>();
    if (calls && *calls.*call) (*calls.*call)(app);
}

inline void hide_panel(framework::App& app) { call_panel(app, &PanelCalls::hide); }
inline void panel_dialog_opened(framework::App& app) { call_panel(app, &PanelCalls::dialog_opened); }
inline void panel_dialog_closed(framework::App& app) { call_panel(app, &PanelCalls::dialog_closed); }

}  // namespace nimbrel::clipboard
