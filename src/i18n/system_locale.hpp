#pragma once
#include <optional>
#include <string>

#include "platform/environment.hpp"

namespace nimbrel::i18n {

// The user's interface language as a tag such as "de-DE", read the way gettext reads it: the
// POSIX locale is the first non-empty of LC_ALL, LC_MESSAGES and LANG; when it names a real
// language, the first entry of LANGUAGE takes precedence over it. No value when no language
// is set or the locale is "C"/"POSIX" (with or without a codeset).
std::optional<std::string> system_ui_locale(const platform::Environment& env);

}  // namespace nimbrel::i18n
