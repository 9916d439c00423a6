#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "framework/invocation.hpp"
#include "platform/webview_host.hpp"

namespace nimbrel::platform {

// One call of a page, as the host received it. The label and the view come from the request
// itself, never from anything the page sent.
struct PageCall {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    std::string window_label;
    ViewId view = 0;
    framework::Reply reply;
};

}  // namespace nimbrel::platform
