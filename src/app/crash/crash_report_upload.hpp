#pragma once
#include <nlohmann/json_fwd.hpp>

#include "app/crash/crash_record.hpp"
#include "diagnostics/tracker.hpp"

namespace nimbrel::app {

// The properties of the "native_crash" usage event of one record (absent values as "").
nlohmann::json crash_event_properties(const CrashRecord& record);

// The start-up task: reports each readable crash record of "crashes" in the log folder as one
// "native_crash" event and moves its file to "crashes/sent"; unreadable or unparsable files go
// there with ".bad" added and are not reported. Writes no log lines. Events are dropped while the
// tracker slot is empty.
void upload_crash_reports(diagnostics::Tracker& tracker);

}  // namespace nimbrel::app
