#pragma once
#include <functional>
#include <string>

#include "base/result.hpp"

namespace nimbrel::platform {

// One key press or mouse click as the keystroke overlay shows it: kind "click" for a click, "key"
// for a key, and the label text.
struct InputPill {
    std::string kind;
    std::string text;
    bool operator==(const InputPill&) const = default;
};

// Watches the whole desktop's key presses and clicks while started. Events are handed to the sink
// on a background thread and are neither logged nor kept.
class InputMonitor {
public:
    virtual ~InputMonitor() = default;
    // Starts (or keeps) watching; fails with the reason when the desktop cannot be watched.
    virtual base::Result<void> start(std::function<void(const InputPill&)> sink) = 0;
    // Stops watching; returns once no more events will reach the sink.
    virtual void stop() = 0;
};

}  // namespace nimbrel::platform
