#pragma once
#include <string>

#include "platform/message_box.hpp"

namespace nimbrel::app {

// Shows why the web engine is unusable, with the reinstall advice of the locale text, and
// returns once it is dismissed; the caller then exits with code 2.
void show_engine_health_dialog(const std::string& reason, platform::MessageBoxes& boxes);

}  // namespace nimbrel::app
