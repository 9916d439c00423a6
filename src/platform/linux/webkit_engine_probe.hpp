#pragma once
#include <optional>
#include <string>

namespace nimbrel::platform::linux_backend {

// The folder of the WebKitGTK helper programs (WebKitWebProcess, WebKitNetworkProcess).
std::string webkit_helper_dir();

// The WebKitGTK runtime version ("2.50.6") when its helper programs are in place; otherwise
// no value and the reason.
std::optional<std::string> probe_webkit_version(std::string& reason);

}  // namespace nimbrel::platform::linux_backend
