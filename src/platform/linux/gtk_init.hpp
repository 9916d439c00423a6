#pragma once

namespace nimbrel::platform::linux_backend {

// Starts GTK once, on the calling (main) thread, and installs the program's X error handlers
// over GDK's. False when no display can be opened.
bool ensure_gtk();

}  // namespace nimbrel::platform::linux_backend
