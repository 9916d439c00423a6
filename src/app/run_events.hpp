#pragma once
#include "framework/app.hpp"
#include "framework/run_event.hpp"

namespace nimbrel::app {

// The run-event handler: keeps the process alive when the framework alone asks to exit, and
// does the clean-exit work when the loop ends.
void on_run_event(framework::App& app, framework::RunEvent& event);

}  // namespace nimbrel::app
