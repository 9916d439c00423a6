#include "app/crash/os_build.hpp"

#include <sys/utsname.h>

#include <mutex>

namespace nimbrel::app {

std::optional<std::string> os_build_string() {
    utsname names{};
    if (::uname(&names) != 0 || names.release[0] == '\0') return std::nullopt;
    return std::string(names.release);
}

std::optional<std::string> cached_os_build() {
    static std::once_flag once;
    static std::optional<std::string> value;
    std::call_once(once, [] { value = os_build_string(); });
    return value;
}

}  // namespace nimbrel::app
