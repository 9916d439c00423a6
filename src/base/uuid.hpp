#pragma once
#include <string>

namespace nimbrel::base {

// A random version-4 UUID: 36 lower-case hexadecimal characters in groups 8-4-4-4-12.
std::string new_uuid_v4();

}  // namespace nimbrel::base
