#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

// The texts every translation request is made of: the two languages the user reads, their
// English names, the prompt template filled with them and split into system and user parts, and
// the built-in list of models offered to the pages.
namespace nimbrel::translate {

// The first language: the setting unless it is empty or "auto", else the interface language
// unless that is empty or "system", else the desktop's language (none gives en-US).
std::string resolve_first_locale(std::string_view first_setting, std::string_view interface_language,
                                 const std::optional<std::string>& system_language);
// The second language: the setting unless it is empty or "auto", else Spanish for an English
// reader and English for everyone else.
std::string resolve_second_locale(std::string_view second_setting, std::string_view first_locale);
// "German" for de-DE; "English" for a code it does not know.
std::string_view locale_language_name(std::string_view locale);

// Replaces {{first_language}}/{{target_language}} and {{second_language}}/{{fallback_language}}
// by the English names of the two locales.
std::string fill_prompt_template(std::string_view prompt, std::string_view first_locale, std::string_view second_locale);

// The system part (before the first blank line) and the user part (after it); line ends are
// made line feeds first. Without a blank line everything is the system part.
std::pair<std::string, std::string> split_prompt(std::string_view prompt);

struct ModelInfo {
    std::string_view id;
    std::string_view name;
    std::string_view provider;
    std::uint32_t cost_tenths;
};
extern const std::array<ModelInfo, 14> kModels;

// The selection limit of both hotkey flows, in bytes of UTF-8.
inline constexpr std::size_t kSelectionLimitBytes = 32768;
// Fails with "Selection too long for translation: ~<chars> characters (<KiB> KiB). Max is 32 KiB."
// for a text beyond the limit.
base::Result<void> check_selection_length(std::string_view text);

// True when the text holds a character that is neither white space nor an invisible one
// (zero-width space, joiners, word joiner, byte-order mark).
bool has_visible_text(std::string_view text);

// The number of characters (code points) of UTF-8 text.
std::size_t char_count(std::string_view text);

}  // namespace nimbrel::translate
