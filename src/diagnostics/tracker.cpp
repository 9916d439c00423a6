#include "diagnostics/tracker.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/timestamp.hpp"
#include "config/wire_values.hpp"
#include "diagnostics/usage_event.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"
#include "net/json_reply.hpp"

namespace nimbrel::diagnostics {
namespace {

constexpr const char* kTrackerTarget = "nimbrel_lib::tracker";

std::string now_rfc3339() {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return base::format_timestamp(ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000));
}

nlohmann::ordered_json event_json(const UsageEvent& e) {
    nlohmann::ordered_json j;
    j["product"] = "nim_brel";
    j["event_name"] = e.name;
    if (!e.time.empty()) j["event_time"] = e.time;
    if (!e.properties.is_null()) {
        // Properties keep the sorted key order of the object they came in.
        j["properties"] = nlohmann::ordered_json::parse(e.properties.dump());
    }
    return j;
}

// The service's count of accepted and dropped events, sent as a pair or as a record.
base::Result<std::pair<std::uint32_t, std::uint32_t>> read_tracking_counts(std::string_view body) {
    auto doc = net::parse_reply_json(body);
    if (!doc) return base::failure(std::move(doc.error()));
    if (doc->is_array() && doc->size() == 2 && (*doc)[0].is_number_unsigned() && (*doc)[1].is_number_unsigned()) {
        return std::pair{(*doc)[0].get<std::uint32_t>(), (*doc)[1].get<std::uint32_t>()};
    }
    if (doc->is_object() && doc->contains("accepted") && doc->contains("dropped") &&
        (*doc)["accepted"].is_number_unsigned() && (*doc)["dropped"].is_number_unsigned()) {
        return std::pair{(*doc)["accepted"].get<std::uint32_t>(), (*doc)["dropped"].get<std::uint32_t>()};
    }
    return base::failure("invalid type: " + std::string(doc->type_name()) + ", expected struct ClientTrackingResponse");
}

}  // namespace

struct BatchTracker::Shared {
    TrackerConfig config;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<UsageEvent> buffer;
    bool closed = false;
    bool flush_requested = false;
    bool tick_pending = false;
    bool ended = false;
    bool flushing = false;

    void upload(std::vector<UsageEvent> events) {
        for (std::size_t start = 0; start < events.size(); start += config.chunk_size) {
            const std::size_t end = std::min(events.size(), start + config.chunk_size);
            nlohmann::ordered_json batch;
            batch["events"] = nlohmann::ordered_json::array();
            for (std::size_t i = start; i < end; ++i) batch["events"].push_back(event_json(events[i]));
            net::Request r;
            r.method = "POST";
            r.url = config.endpoint;
            r.headers = config.headers;
            r.headers.push_back({"Content-Type", "application/json"});
            r.body = batch.dump();
            r.policy = net::guarded_policy();
            r.policy.total_timeout = config.post_timeout;
            auto outcome = net::send(r);
            if (!outcome.ok()) {
                framework::log::warn(kTrackerTarget, "tracking flush error: " + outcome.error);
                continue;
            }
            const long status = outcome.response->status;
            if (status < 200 || status > 299) {
                framework::log::warn(kTrackerTarget, "tracking flush failed status=" + net::status_text(status));
                continue;
            }
            auto counts = read_tracking_counts(outcome.response->body);
            if (!counts) {
                framework::log::warn(kTrackerTarget, "failed to parse tracking response: " + counts.error());
                continue;
            }
            const auto [accepted, dropped] = *counts;
            framework::log::debug(kTrackerTarget, "flush ok accepted=" + std::to_string(accepted) + " dropped=" + std::to_string(dropped));
        }
    }

    void run() {
        auto next_tick = std::chrono::steady_clock::now();  // the first tick is at once
        std::unique_lock lk(mutex);
        while (true) {
            bool tick = false;
            if (config.manual_ticks) {
                cv.wait(lk, [&] { return closed || flush_requested || tick_pending || buffer.size() >= config.batch_size; });
                tick = tick_pending;
            } else {
                tick = !cv.wait_until(lk, next_tick, [&] {
                    return closed || flush_requested || buffer.size() >= config.batch_size;
                });
                if (tick) {
                    const auto now = std::chrono::steady_clock::now();
                    // Ticks missed while busy are skipped, not delivered in a burst.
                    while (next_tick <= now) next_tick += config.flush_interval;
                }
            }
            const bool last = closed;
            const bool due = last || flush_requested || tick || buffer.size() >= config.batch_size;
            tick_pending = false;
            flush_requested = false;
            if (due && !buffer.empty()) {
                std::vector<UsageEvent> taken(std::make_move_iterator(buffer.begin()), std::make_move_iterator(buffer.end()));
                buffer.clear();
                flushing = true;
                lk.unlock();
                upload(std::move(taken));
                lk.lock();
                flushing = false;
            }
            cv.notify_all();
            if (last && buffer.empty()) break;
        }
        ended = true;
        cv.notify_all();
    }
};

BatchTracker::BatchTracker(TrackerConfig config) : shared_(std::make_shared<Shared>()) {
    shared_->config = std::move(config);
    framework::spawn_named_thread("tracker", [shared = shared_] { shared->run(); });
}

BatchTracker::~BatchTracker() {
    close();
    // The last handle: the worker sends what it holds; give it a bounded wait so that no upload
    // is still running while the process tears down its statics.
    (void)wait_ended(std::chrono::seconds(2));
}

bool BatchTracker::enqueue(UsageEvent event) {
    std::lock_guard g(shared_->mutex);
    if (shared_->closed) return false;
    shared_->buffer.push_back(std::move(event));
    while (shared_->buffer.size() > shared_->config.buffer_limit) shared_->buffer.pop_front();
    if (shared_->buffer.size() >= shared_->config.batch_size) shared_->cv.notify_all();
    return true;
}

void BatchTracker::close() {
    std::lock_guard g(shared_->mutex);
    shared_->closed = true;
    shared_->cv.notify_all();
}

void BatchTracker::request_flush() {
    std::lock_guard g(shared_->mutex);
    shared_->flush_requested = true;
    shared_->cv.notify_all();
}

void BatchTracker::tick() {
    std::lock_guard g(shared_->mutex);
    shared_->tick_pending = true;
    shared_->cv.notify_all();
}

bool BatchTracker::wait_ended(std::chrono::milliseconds limit) {
    std::unique_lock lk(shared_->mutex);
    return shared_->cv.wait_for(lk, limit, [&] { return shared_->ended; });
}

bool BatchTracker::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lk(shared_->mutex);
    return shared_->cv.wait_for(lk, limit, [&] {
        return shared_->ended || (!shared_->flushing && !shared_->tick_pending && !shared_->flush_requested &&
                                  shared_->buffer.size() < shared_->config.batch_size);
    });
}

std::vector<net::Header> tracker_headers(const std::optional<std::string>& session_id) {
    std::vector<net::Header> headers;
    if (session_id) {
        std::string cookie = "session_id=" + *session_id;
        if (net::valid_header_value(cookie)) headers.push_back({"Cookie", std::move(cookie)});
    }
    headers.push_back({"User-Agent", config::user_agent()});
    headers.push_back({"VR-AppId", std::string(config::kProductAppId)});
    headers.push_back({"VR-Version", base::kVersion});
    headers.push_back({"VR-Channel", std::string(config::kWire.channel)});
    return headers;
}

std::shared_ptr<UsageTracker> build_tracker(const std::string& endpoint, const std::optional<std::string>& session_id) {
    TrackerConfig config;
    config.endpoint = endpoint;
    config.headers = tracker_headers(session_id);
    return std::make_shared<BatchTracker>(std::move(config));
}

std::shared_ptr<Tracker> start_tracker(const std::string& service_base, const std::optional<std::string>& session_id) {
    auto slot = std::make_shared<Tracker>();
    slot->endpoint = service_base + "/api/tracking/events";
    *slot->slot.lock() = build_tracker(slot->endpoint, session_id);
    return slot;
}

void track(Tracker& tracker, std::string_view event_name) { track(tracker, event_name, nlohmann::json::object()); }

void track(Tracker& tracker, std::string_view event_name, nlohmann::json properties) {
    auto guard = tracker.slot.lock();
    if (!*guard) return;
    (*guard)->enqueue(UsageEvent{std::string(event_name), now_rfc3339(), std::move(properties)});
}

void shutdown_tracker(const std::shared_ptr<UsageTracker>& tracker, const platform::Clock& clock) {
    if (!tracker) return;
    tracker->close();
    clock.sleep_for(std::chrono::milliseconds(100));
}

void reset_tracker_session(Tracker& tracker, const std::optional<std::string>& session_id,
                           const platform::Clock& clock) {
    auto fresh = tracker.build ? tracker.build(session_id) : build_tracker(tracker.endpoint, session_id);
    std::shared_ptr<UsageTracker> previous;
    {
        auto guard = tracker.slot.lock();
        previous = std::exchange(*guard, std::move(fresh));
    }
    shutdown_tracker(previous, clock);
}

void track_app_launched(Tracker& tracker) {
    track(tracker, "app_launched",
          {{"version", base::kVersion}, {"os", std::string(config::kWire.os)}, {"arch", std::string(config::kWire.arch)}});
}

void request_tracker_flush(Tracker& tracker) {
    std::shared_ptr<UsageTracker> handle = tracker.slot.snapshot();
    if (handle) handle->request_flush();
}

}  // namespace nimbrel::diagnostics
