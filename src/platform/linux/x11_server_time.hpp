#pragma once
#include <cstdint>

namespace nimbrel::platform::linux_backend {

// The X server's current time, read from a property change on a private window; 0 without a
// display. Used as the user time of a launch so a window it opens may take the focus.
std::uint32_t x11_server_time();

}  // namespace nimbrel::platform::linux_backend
