#pragma once
#include "platform/child_processes.hpp"
#include "platform/clock.hpp"

namespace nimbrel::capture {

// Ends a recording gracefully: "q\n" on ffmpeg's input (so it writes the file's index), then up
// to 5 s of polls every 100 ms; a process still running then is killed. Blocking. The exit
// status as the last look saw it (with its error text when a look failed).
platform::ChildPoll stop_ffmpeg_process(platform::ChildProcess& process, const platform::Clock& clock);

}  // namespace nimbrel::capture
