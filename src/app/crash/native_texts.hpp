#pragma once
#include <string>
#include <string_view>

namespace nimbrel::app {

// The texts of the native dialogs of crash recovery, repair mode and the engine health check,
// by locale key, with at most one "{{name}}" parameter filled in.
std::string native_text(std::string_view key);
std::string native_text(std::string_view key, std::string_view name, std::string_view value);

// Replaces every "{{name}}" in the text with the value.
std::string fill_placeholder(std::string text, std::string_view name, std::string_view value);

}  // namespace nimbrel::app
