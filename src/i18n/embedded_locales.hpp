#pragma once
#include <array>
#include <span>
#include <string_view>

namespace nimbrel::i18n {

// One locale document as the build embedded it from web/public/locales/<tag>.json, byte for
// byte the file the pages are served as "/locales/<tag>.json".
struct EmbeddedLocaleFile {
    std::string_view tag;
    std::string_view bytes;
};

// Every document file present at build time, in file-name order (generated source).
std::span<const EmbeddedLocaleFile> embedded_locale_files();

// The table of the 19 locales in tag order; a locale whose document is not shipped has an
// empty document, which never parses, so its texts come from en-US.
struct EmbeddedLocale {
    std::string_view tag;
    std::string_view document;
};
const std::array<EmbeddedLocale, 19>& embedded_locales();

}  // namespace nimbrel::i18n
