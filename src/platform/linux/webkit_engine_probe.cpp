#include "platform/linux/webkit_engine_probe.hpp"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

namespace nimbrel::platform::linux_backend {

std::string webkit_helper_dir() { return NIMBREL_WEBKIT_HELPER_DIR; }

base::Result<std::string> probe_webkit_version() {
    std::string web = webkit_helper_dir() + "/WebKitWebProcess";
    if (::access(web.c_str(), X_OK) != 0) return base::failure("WebKitWebProcess missing at " + web);
    return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

}  // namespace nimbrel::platform::linux_backend
