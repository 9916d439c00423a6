#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace nimbrel::framework {

// The reserved path of the application scheme that page calls are posted to, followed by the
// percent-encoded command name.
inline constexpr std::string_view kIpcPathPrefix = "/__nimbrel_ipc__/";

// The class put on a page's root element when its window wanted a transparent background but
// the screen is not composited: the page then draws square, opaque corners.
inline constexpr std::string_view kOpaqueWindowClass = "nimbrel-opaque";

// The script injected at document start into every page of a window: the window's label, the
// transparency flag and the bridge (window.__NIMBREL__: invoke, events, the framework
// operations and the local-file address function).
std::string page_bootstrap_script(std::string_view window_label, bool opaque);

// The script that hands one native event to a page's listeners, object keys in their given order.
std::string event_delivery_script(std::string_view event, const nlohmann::ordered_json& payload);

// JSON text that is plain ASCII (invalid UTF-8 replaced), safe to embed in a script; object keys
// keep their order.
std::string json_for_script(const nlohmann::ordered_json& value);

}  // namespace nimbrel::framework
