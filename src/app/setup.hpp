#pragma once
#include <stdexcept>

#include "framework/app.hpp"

namespace nimbrel::app {

// A fatal set-up failure; the framework ends the process with "Failed to setup app: <text>".
class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Turns the bare application into the running program, once, on the main thread: logging,
// crash capture, recovery, the database, settings, shared state, tasks, threads, tray and
// hotkeys, in that order. Throws SetupError on a fatal failure.
void setup_app(framework::App& app);

}  // namespace nimbrel::app
