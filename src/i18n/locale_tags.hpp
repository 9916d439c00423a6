#pragma once
#include <array>
#include <string>
#include <string_view>

namespace nimbrel::i18n {

// The program's languages, one locale document each, in table order. The first is the
// default and the fallback for every text a document lacks.
inline constexpr std::array<std::string_view, 19> kLocaleTags = {
    "en-US", "zh-CN", "zh-TW", "ja-JP", "ko-KR", "es-ES", "pt-BR", "fr-FR", "de-DE", "it-IT",
    "ru-RU", "ar-EG", "he-IL", "hi-IN", "id-ID", "ms-MY", "nl-NL", "pl-PL", "th-TH"};

inline constexpr std::string_view kFallbackLocale = "en-US";

// Maps any locale tag or language code ("de_AT", "EN_us", "zh-Hant-HK", "iw") to one of the
// tags above; anything it does not recognise gives "en-US".
std::string normalize_locale(std::string_view tag);

// True for the program's languages written right to left (ar-EG, he-IL).
bool is_right_to_left(std::string_view tag);

}  // namespace nimbrel::i18n
