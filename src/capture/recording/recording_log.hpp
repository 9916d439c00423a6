#pragma once

namespace nimbrel::capture {

// The log target of screen recording.
inline constexpr const char* kRecordingLog = "nimbrel_lib::screen_recording";

}  // namespace nimbrel::capture
