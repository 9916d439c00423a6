#pragma once
#include <string>
#include <string_view>

namespace nimbrel::app {

// Where the start-up time goes. Each mark notes how long after the process was created a step of
// the start ended; the marks are kept in memory (the log file opens only during set-up) and
// written as one info line "[Startup] ..." by startup_trace_report. Cheap enough to stay on.
void startup_mark(std::string_view step);

// The marks so far as text: "<step> <ms>" joined by ", ", the first one being the time from the
// process's creation to main().
std::string startup_trace_text();

// Logs the marks so far and forgets them; a later mark is logged on its own.
void startup_trace_report();

}  // namespace nimbrel::app
