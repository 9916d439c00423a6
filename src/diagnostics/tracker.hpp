#pragma once
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/locked.hpp"
#include "platform/clock.hpp"

namespace nimbrel::diagnostics {

// One usage event as the tracker queues it.
struct UsageEvent {
    std::string name;
    std::string time;  // RFC 3339 UTC with +00:00
    // null: the event carries no properties at all (not even an empty object).
    nlohmann::json properties = nlohmann::json::object();
};

// The usage-event tracker: queues events for batched upload.
class UsageTracker {
public:
    virtual ~UsageTracker() = default;
    // False when the queue is closed; the event is then dropped.
    virtual bool enqueue(UsageEvent event) = 0;
    // Closes the queue: the background worker sends what it still holds and stops.
    virtual void close() {}
};

// The replaceable tracker slot that commands and tasks take as managed state. It may be empty;
// events reported while it is empty are dropped.
struct Tracker {
    framework::Locked<std::shared_ptr<UsageTracker>> slot;
};

// Queues one usage event when a tracker is present; never fails. Null properties mean none.
void track(Tracker& tracker, std::string_view event_name, nlohmann::json properties = nlohmann::json::object());

// Closes a tracker taken out of its slot and gives its worker 100 ms to send what it holds.
void shutdown_tracker(const std::shared_ptr<UsageTracker>& tracker, const platform::Clock& clock);

}  // namespace nimbrel::diagnostics
