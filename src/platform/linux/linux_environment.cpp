#include "platform/linux/linux_environment.hpp"

#include <glib.h>

#include <cstdlib>
#include <string>

namespace nimbrel::platform::linux_backend {

std::optional<std::string> LinuxEnvironment::get(std::string_view name) const {
    std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    if (!g_utf8_validate(value, -1, nullptr)) return std::nullopt;
    return std::string(value);
}

}  // namespace nimbrel::platform::linux_backend
