#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/event_bus.hpp"
#include "platform/webview_host.hpp"

namespace nimbrel::framework {

class App;
struct Invocation;

// What the bridge needs of the program.
struct BridgeServices {
    // The page-command handler; false when the name is not a command.
    std::function<bool(Invocation&&)> invoke;
    // The permission grant for "plugin:" operations, by full operation name and window label.
    std::function<bool(std::string_view operation, std::string_view label)> grant_allows;
    // The refusal text for an operation the grant does not cover.
    std::function<std::string(std::string_view operation)> not_allowed_text;
    // The deep-link service's current links (JSON null when there is none); empty: no service.
    std::function<nlohmann::json()> deep_link_current;
    // The autostart service ("enable", "disable", "is_enabled"); empty until it exists.
    std::function<nlohmann::json(std::string_view operation)> autostart;
};

// The native side of the page bridge: routes each page call to the command dispatcher or to a
// framework operation, keeps the event listeners each view registered, and delivers native
// events to the views that listen. Page calls arrive on the main thread; events may be emitted
// from any thread.
class PageBridge final : public platform::PageChannel, public PageEventSink {
public:
    using ScriptRunner = std::function<void(platform::ViewId, std::string script)>;

    PageBridge(std::weak_ptr<App> app, BridgeServices services, ScriptRunner run_script);

    void page_call(platform::PageCall&& call) override;
    void page_reset(platform::ViewId view) override;
    void view_gone(platform::ViewId view) override;

    void deliver(const std::string& target, const std::string& event, const EventPayload& payload) override;

    // The number of listeners a view has registered (for tests and diagnostics).
    std::size_t listener_count(platform::ViewId view) const;

private:
    void framework_operation(platform::PageCall& call);

    struct ViewListeners {
        std::string label;
        std::multimap<std::string, std::uint64_t> handlers;  // event -> page handler id
    };

    std::weak_ptr<App> app_;
    BridgeServices services_;
    ScriptRunner run_script_;
    mutable std::mutex mutex_;
    std::map<platform::ViewId, ViewListeners> listeners_;
};

// The rejection text of a granted framework operation that this program does not provide.
std::string operation_not_available_text(std::string_view operation);

// The rejection text of an event emitted by a page.
std::string page_emit_refused_text(std::string_view operation);

// True for names that may be listened to: letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

}  // namespace nimbrel::framework
