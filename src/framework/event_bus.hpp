#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace nimbrel::framework {

// An event's payload. Its object keys keep the order they were inserted in, so a record reaches
// the pages in the order its fields are declared; a sorted nlohmann::json converts implicitly.
using EventPayload = nlohmann::ordered_json;

// Where events for pages go: the webview host delivers them to the windows' pages.
class PageEventSink {
public:
    virtual ~PageEventSink() = default;
    // target empty: every window; otherwise only the window with that label.
    virtual void deliver(const std::string& target, const std::string& event, const EventPayload& payload) = 0;
};

using ListenerId = std::uint64_t;
using EventListener = std::function<void(const EventPayload& payload)>;

// The application's event bus. Native code emits; pages and native listeners hear. Pages emit
// nothing to the native side, so native listeners only ever hear native-origin events.
class EventBus {
public:
    ListenerId listen(const std::string& event, EventListener listener);
    ListenerId once(const std::string& event, EventListener listener);
    void unlisten(ListenerId id);

    // Without a payload the pages hear null.
    void emit(const std::string& event);
    void emit(const std::string& event, const EventPayload& payload);
    void emit_to(const std::string& label, const std::string& event);
    void emit_to(const std::string& label, const std::string& event, const EventPayload& payload);

    void set_page_sink(std::shared_ptr<PageEventSink> sink);

private:
    struct Entry {
        std::string event;
        EventListener listener;
        bool once = false;
    };
    void notify_native(const std::string& event, const EventPayload& payload);

    std::mutex mutex_;
    std::map<ListenerId, Entry> listeners_;
    ListenerId next_id_ = 1;
    std::shared_ptr<PageEventSink> sink_;
};

}  // namespace nimbrel::framework
