#include "i18n/system_locale.hpp"

#include <string_view>

namespace nimbrel::i18n {
namespace {

// "de_DE.UTF-8@euro" -> "de_DE": the language and territory without codeset and modifier.
std::string_view language_part(std::string_view locale) { return locale.substr(0, locale.find_first_of(".@")); }

bool names_no_language(std::string_view locale) {
    auto part = language_part(locale);
    return part.empty() || part == "C" || part == "POSIX";
}

std::optional<std::string> first_set(const platform::Environment& env,
                                     std::initializer_list<const char*> names) {
    for (const char* name : names) {
        auto value = env.get(name);
        if (value && !value->empty()) return value;
    }
    return std::nullopt;
}

std::string to_tag(std::string_view locale) {
    std::string tag(language_part(locale));
    for (char& c : tag) {
        if (c == '_') c = '-';
    }
    return tag;
}

}  // namespace

std::optional<std::string> system_ui_locale(const platform::Environment& env) {
    auto posix = first_set(env, {"LC_ALL", "LC_MESSAGES", "LANG"});
    // gettext ignores LANGUAGE while the locale is C: such a session has asked for no language.
    if (!posix || names_no_language(*posix)) return std::nullopt;

    if (auto list = env.get("LANGUAGE")) {
        std::string_view rest(*list);
        while (!rest.empty()) {
            auto end = rest.find(':');
            std::string_view entry = rest.substr(0, end);
            if (!names_no_language(entry)) return to_tag(entry);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    return to_tag(*posix);
}

}  // namespace nimbrel::i18n
