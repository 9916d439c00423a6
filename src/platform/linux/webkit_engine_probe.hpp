#pragma once
#include <string>

#include "base/result.hpp"

namespace nimbrel::platform::linux_backend {

// The folder of the WebKitGTK helper programs (WebKitWebProcess, WebKitNetworkProcess).
std::string webkit_helper_dir();

// The WebKitGTK runtime version ("2.50.6") when its helper programs are in place; otherwise the
// reason.
base::Result<std::string> probe_webkit_version();

}  // namespace nimbrel::platform::linux_backend
