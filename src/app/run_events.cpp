#include "app/run_events.hpp"

#include "framework/log.hpp"

namespace nimbrel::app {

void on_run_event(framework::App&, framework::RunEvent& event) {
    switch (event.kind) {
        case framework::RunEventKind::ExitRequested: {
            bool prevent = !event.exit_code.has_value();
            std::string code = event.exit_code ? "Some(" + std::to_string(*event.exit_code) + ")" : "None";
            log::info("nimbrel_lib",
                      "[App] RunEvent::ExitRequested code=" + code + " prevented=" + (prevent ? "true" : "false"));
            if (prevent) event.prevent_exit();
            break;
        }
        case framework::RunEventKind::Exit:
            log::info("nimbrel_lib", "[App] RunEvent::Exit \xE2\x80\x94 process shutting down cleanly");
            break;
        default: break;
    }
}

}  // namespace nimbrel::app
