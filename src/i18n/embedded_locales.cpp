#include "i18n/embedded_locales.hpp"

#include "i18n/locale_tags.hpp"

namespace nimbrel::i18n {

const std::array<EmbeddedLocale, 19>& embedded_locales() {
    static const std::array<EmbeddedLocale, 19> table = [] {
        std::array<EmbeddedLocale, 19> rows{};
        for (std::size_t i = 0; i < kLocaleTags.size(); ++i) {
            rows[i].tag = kLocaleTags[i];
            for (const auto& file : embedded_locale_files()) {
                if (file.tag == kLocaleTags[i]) rows[i].document = file.bytes;
            }
        }
        return rows;
    }();
    return table;
}

}  // namespace nimbrel::i18n
