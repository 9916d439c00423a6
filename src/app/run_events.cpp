#include "app/run_events.hpp"

#include "platform/app_folders.hpp"
#include "app/crash/crash_recovery.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/log.hpp"

namespace nimbrel::app {

void on_run_event(framework::App& app, framework::RunEvent& event) {
    switch (event.kind) {
        case framework::RunEventKind::ExitRequested: {
            bool prevent = !event.exit_code.has_value();
            std::string code = event.exit_code ? "Some(" + std::to_string(*event.exit_code) + ")" : "None";
            framework::log::info("nimbrel_lib",
                      "[App] RunEvent::ExitRequested code=" + code + " prevented=" + (prevent ? "true" : "false"));
            if (prevent) event.prevent_exit();
            break;
        }
        case framework::RunEventKind::Exit:
            framework::log::info("nimbrel_lib", "[App] RunEvent::Exit \xE2\x80\x94 process shutting down cleanly");
            // The clean exit: no launch marker, streak "0", the tracker's queue sent.
            if (auto roaming = platform::roaming_data_folder(*app.platform().env)) mark_clean_exit(*roaming);
            if (auto tracker = app.state().try_get<diagnostics::Tracker>()) {
                flush_tracker_on_exit(*tracker, *app.platform().clock);
            }
            break;
        default: break;
    }
}

}  // namespace nimbrel::app
