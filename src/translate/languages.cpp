#include "translate/languages.hpp"

#include <algorithm>
#include <cctype>

#include "i18n/locale_tags.hpp"
#include "clipboard/text_util.hpp"

namespace nimbrel::translate {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kLanguageNames = {{
    {"en-US", "English"},
    {"zh-CN", "Simplified Chinese"},
    {"zh-TW", "Traditional Chinese"},
    {"ja-JP", "Japanese"},
    {"ko-KR", "Korean"},
    {"es-ES", "Spanish"},
    {"pt-BR", "Brazilian Portuguese"},
    {"fr-FR", "French"},
    {"de-DE", "German"},
    {"it-IT", "Italian"},
    {"ru-RU", "Russian"},
    {"ar-EG", "Arabic"},
    {"he-IL", "Hebrew"},
    {"hi-IN", "Hindi"},
    {"id-ID", "Indonesian"},
    {"ms-MY", "Malay"},
    {"nl-NL", "Dutch"},
    {"pl-PL", "Polish"},
    {"th-TH", "Thai"},
}};

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

bool is_invisible(std::uint32_t c) {
    return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF;
}

}  // namespace

const std::array<ModelInfo, 14> kModels = {{
    {"claude-opus-4-6-1m", "Claude Opus 4.6 (1M)", "anthropic", 50},
    {"claude-sonnet-4-6-1m", "Claude Sonnet 4.6 (1M)", "anthropic", 30},
    {"claude-opus-4-6", "Claude Opus 4.6", "anthropic", 50},
    {"claude-sonnet-4-6", "Claude Sonnet 4.6", "anthropic", 30},
    {"gpt-5.2", "GPT-5.2", "openai", 20},
    {"gpt-5.4", "GPT-5.4", "openai", 30},
    {"gpt-5.4-mini", "GPT-5.4 Mini", "openai", 10},
    {"gpt-5.4-nano", "GPT-5.4 Nano", "openai", 2},
    {"gemini-3-pro-preview", "Gemini 3 Pro", "google", 20},
    {"gemini-3.1-pro-preview", "Gemini 3.1 Pro", "google", 20},
    {"gemini-3-flash-preview", "Gemini 3 Flash", "google", 5},
    {"gemini-3.1-flash-lite-preview", "Gemini 3.1 Flash Lite", "google", 3},
    {"kimi-k2p5", "Kimi K2.5", "fireworks", 10},
    {"minimax-m2p5", "MiniMax M2.5", "fireworks", 10},
}};

std::string resolve_first_locale(std::string_view first_setting, std::string_view interface_language,
                                 const std::optional<std::string>& system_language) {
    const auto first = clipboard::trim_unicode_space(first_setting);
    if (!first.empty() && !iequals(first, "auto")) return i18n::normalize_locale(first);
    const auto ui = clipboard::trim_unicode_space(interface_language);
    if (!ui.empty() && !iequals(ui, "system")) return i18n::normalize_locale(ui);
    return i18n::normalize_locale(system_language.value_or(""));
}

std::string resolve_second_locale(std::string_view second_setting, std::string_view first_locale) {
    const auto second = clipboard::trim_unicode_space(second_setting);
    if (!second.empty() && !iequals(second, "auto")) return i18n::normalize_locale(second);
    return iequals(first_locale, "en-US") ? "es-ES" : "en-US";
}

std::string_view locale_language_name(std::string_view locale) {
    for (const auto& [code, name] : kLanguageNames) {
        if (iequals(code, locale)) return name;
    }
    return "English";
}

std::string fill_prompt_template(std::string_view prompt, std::string_view first_locale, std::string_view second_locale) {
    const auto first = locale_language_name(first_locale);
    const auto second = locale_language_name(second_locale);
    std::string out(prompt);
    replace_all(out, "{{first_language}}", first);
    replace_all(out, "{{second_language}}", second);
    replace_all(out, "{{target_language}}", first);
    replace_all(out, "{{fallback_language}}", second);
    return out;
}

std::pair<std::string, std::string> split_prompt(std::string_view prompt) {
    std::string text(prompt);
    if (text.find('\r') != std::string::npos) {
        replace_all(text, "\r\n", "\n");
        std::replace(text.begin(), text.end(), '\r', '\n');
    }
    const auto blank = text.find("\n\n");
    if (blank == std::string::npos) return {text, {}};
    return {text.substr(0, blank), text.substr(blank + 2)};
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        i += clipboard::utf8_char_at(text, i, cp);
        ++n;
    }
    return n;
}

base::Result<void> check_selection_length(std::string_view text) {
    if (text.size() <= kSelectionLimitBytes) return {};
    return base::failure("Selection too long for translation: ~" + std::to_string(char_count(text)) + " characters (" +
                         std::to_string(text.size() / 1024) + " KiB). Max is 32 KiB.");
}

bool has_visible_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        i += clipboard::utf8_char_at(text, i, cp);
        if (!clipboard::is_unicode_space(cp) && !is_invisible(cp)) return true;
    }
    return false;
}

}  // namespace nimbrel::translate
