#pragma once
#include <functional>
#include <optional>

namespace nimbrel::framework {

class App;

enum class RunEventKind { Ready, ExitRequested, Exit };

// One event of the run loop. ExitRequested carries the requested exit code (none when the
// framework itself asks) and may be prevented by the handler.
struct RunEvent {
    RunEventKind kind;
    std::optional<int> exit_code;
    bool prevented = false;
    void prevent_exit() { prevented = true; }
};

using RunEventHandler = std::function<void(App&, RunEvent&)>;

}  // namespace nimbrel::framework
