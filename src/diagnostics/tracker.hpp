#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/locked.hpp"
#include "net/http_client.hpp"
#include "platform/clock.hpp"

namespace nimbrel::diagnostics {

// One usage event as the tracker queues it (diagnostics/usage_event.hpp).
struct UsageEvent;

// The usage-event tracker: queues events for batched upload.
class UsageTracker {
public:
    virtual ~UsageTracker() = default;
    // False when the queue is closed; the event is then dropped.
    virtual bool enqueue(UsageEvent event) = 0;
    // Closes the queue: the background worker sends what it still holds and stops.
    virtual void close() {}
    // Asks the worker to send what it holds now; does not wait for the upload.
    virtual void request_flush() {}
};

// How a batching tracker uploads.
struct TrackerConfig {
    std::string endpoint;
    std::vector<net::Header> headers;  // before Content-Type, in this order
    std::size_t batch_size = 20;
    std::size_t buffer_limit = 500;
    std::size_t chunk_size = 50;
    std::chrono::milliseconds flush_interval{10'000};
    // Ticks come only from tick() (tests drive time themselves); otherwise every flush_interval.
    bool manual_ticks = false;
    // The time limit of one upload: a silent service never holds the worker for long.
    std::chrono::milliseconds post_timeout{30'000};
};

// The batching tracker: a worker thread owns a buffer of at most buffer_limit events (the
// oldest go first) and uploads it in POSTs of at most chunk_size events when it holds
// batch_size, at every tick, on a flush request and when closed. Nothing is retried or kept.
class BatchTracker final : public UsageTracker {
public:
    explicit BatchTracker(TrackerConfig config);
    // Closes the queue and waits (at most 2 s) for the worker's final upload.
    ~BatchTracker() override;
    bool enqueue(UsageEvent event) override;
    void close() override;
    void request_flush() override;
    // One tick of the flush interval (manual ticks).
    void tick();
    // Waits until the worker has ended (after close); false when it did not within the limit.
    bool wait_ended(std::chrono::milliseconds limit);
    // Waits until everything queued so far has been through a flush (tests and benchmarks).
    bool wait_idle(std::chrono::milliseconds limit);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The request headers of the program's tracker: Cookie (only with a session id that is a valid
// header value), User-Agent, VR-AppId, VR-Version, VR-Channel.
std::vector<net::Header> tracker_headers(const std::optional<std::string>& session_id);

// A running tracker for the endpoint and session.
std::shared_ptr<UsageTracker> build_tracker(const std::string& endpoint, const std::optional<std::string>& session_id);

// The replaceable tracker slot that commands and tasks take as managed state. It may be empty;
// events reported while it is empty are dropped.
struct Tracker {
    framework::Locked<std::shared_ptr<UsageTracker>> slot;
    // The service base followed by "/api/tracking/events".
    std::string endpoint;
    // Builds a replacement for a session (build_tracker for the endpoint unless set).
    std::function<std::shared_ptr<UsageTracker>(const std::optional<std::string>&)> build;
};
using TrackerSlot = Tracker;

// A slot holding a running tracker for the service base and session.
std::shared_ptr<Tracker> start_tracker(const std::string& service_base, const std::optional<std::string>& session_id);

// Queues one usage event when a tracker is present; never fails. Null properties mean none;
// without properties the event carries an empty object.
void track(Tracker& tracker, std::string_view event_name);
void track(Tracker& tracker, std::string_view event_name, nlohmann::json properties);

// Closes a tracker taken out of its slot and gives its worker 100 ms to send what it holds.
void shutdown_tracker(const std::shared_ptr<UsageTracker>& tracker, const platform::Clock& clock);

// Rebuilds the slot's tracker for a session (or none) and shuts the previous one down.
void reset_tracker_session(Tracker& tracker, const std::optional<std::string>& session_id,
                           const platform::Clock& clock);

// The start-up task: "app_launched" with the version, operating system and architecture.
void track_app_launched(Tracker& tracker);

// Asks the slot's tracker to upload what it holds.
void request_tracker_flush(Tracker& tracker);

}  // namespace nimbrel::diagnostics
