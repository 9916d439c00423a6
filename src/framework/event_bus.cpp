#include "framework/event_bus.hpp"

#include <nlohmann/json.hpp>
#include <vector>

namespace nimbrel::framework {

ListenerId EventBus::listen(const std::string& event, EventListener listener) {
    std::lock_guard g(mutex_);
    ListenerId id = next_id_++;
    listeners_.emplace(id, Entry{event, std::move(listener), false});
    return id;
}

ListenerId EventBus::once(const std::string& event, EventListener listener) {
    std::lock_guard g(mutex_);
    ListenerId id = next_id_++;
    listeners_.emplace(id, Entry{event, std::move(listener), true});
    return id;
}

void EventBus::unlisten(ListenerId id) {
    std::lock_guard g(mutex_);
    listeners_.erase(id);
}

void EventBus::set_page_sink(std::shared_ptr<PageEventSink> sink) {
    std::lock_guard g(mutex_);
    sink_ = std::move(sink);
}

void EventBus::notify_native(const std::string& event, const EventPayload& payload) {
    // Listeners run outside the lock so that they may listen, unlisten or emit themselves.
    std::vector<EventListener> to_call;
    {
        std::lock_guard g(mutex_);
        for (auto it = listeners_.begin(); it != listeners_.end();) {
            if (it->second.event == event) {
                to_call.push_back(it->second.listener);
                if (it->second.once) {
                    it = listeners_.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    for (auto& l : to_call) l(payload);
}

void EventBus::emit(const std::string& event) { emit_to("", event, nullptr); }

void EventBus::emit_to(const std::string& label, const std::string& event) { emit_to(label, event, nullptr); }

void EventBus::emit(const std::string& event, const EventPayload& payload) {
    // An empty label reaches every page.
    emit_to("", event, payload);
}

void EventBus::emit_to(const std::string& label, const std::string& event, const EventPayload& payload) {
    std::shared_ptr<PageEventSink> sink;
    {
        std::lock_guard g(mutex_);
        sink = sink_;
    }
    if (sink) sink->deliver(label, event, payload);
    notify_native(event, payload);
}

}  // namespace nimbrel::framework
