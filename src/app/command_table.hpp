#pragma once
#include "framework/dispatcher.hpp"

namespace nimbrel::app {

// The program's one dispatcher over the static table of page commands.
const framework::Dispatcher& page_commands();

// Hands one page call to its command; false when the name is not in the table.
bool invoke_handler(framework::Invocation&& invocation);

}  // namespace nimbrel::app
