#pragma once
#include <optional>
#include <string>

namespace nimbrel::app {

// The kernel release as uname(2) reports it ("6.1.0-28-amd64"); none when the call fails.
std::optional<std::string> os_build_string();

// The OS build text crash records carry, computed once on first use; later calls copy it.
// Start-up calls it first thing so a crash handler finds the value ready.
std::optional<std::string> cached_os_build();

}  // namespace nimbrel::app
