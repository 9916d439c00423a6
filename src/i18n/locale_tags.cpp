#include "i18n/locale_tags.hpp"

#include <utility>

namespace nimbrel::i18n {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// The tag each two-letter language stands for; Chinese is decided by script and region.
constexpr std::pair<std::string_view, std::string_view> kLanguageTags[] = {
    {"en", "en-US"}, {"ja", "ja-JP"}, {"ko", "ko-KR"}, {"es", "es-ES"}, {"pt", "pt-BR"}, {"fr", "fr-FR"},
    {"de", "de-DE"}, {"it", "it-IT"}, {"ru", "ru-RU"}, {"ar", "ar-EG"}, {"he", "he-IL"}, {"iw", "he-IL"},
    {"hi", "hi-IN"}, {"id", "id-ID"}, {"ms", "ms-MY"}, {"nl", "nl-NL"}, {"pl", "pl-PL"}, {"th", "th-TH"},
};

}  // namespace

std::string normalize_locale(std::string_view tag) {
    std::string dashed(tag);
    for (char& c : dashed) {
        if (c == '_') c = '-';
    }
    for (std::string_view known : kLocaleTags) {
        if (equals_ignoring_ascii_case(dashed, known)) return std::string(known);
    }

    std::string lower = dashed;
    for (char& c : lower) c = ascii_lower(c);
    std::string_view language = std::string_view(lower).substr(0, lower.find('-'));
    if (language.size() != 2) return std::string(kFallbackLocale);

    if (language == "zh") {
        for (std::string_view traditional : {"tw", "hk", "mo", "hant"}) {
            if (lower.find(traditional) != std::string::npos) return "zh-TW";
        }
        return "zh-CN";
    }
    for (const auto& [code, mapped] : kLanguageTags) {
        if (language == code) return std::string(mapped);
    }
    return std::string(kFallbackLocale);
}

bool is_right_to_left(std::string_view tag) { return tag == "ar-EG" || tag == "he-IL"; }

}  // namespace nimbrel::i18n
