#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace nimbrel::i18n {

// The one named parameter a native text may take, such as {"version", "0.19.74"}.
struct LocaleParam {
    std::string_view name;
    std::string_view value;
};

// The text at a dotted key ("tray.version"): every segment names a member of an object and
// the last one a string. Anything else gives no value.
std::optional<std::string> lookup_locale_key(const nlohmann::json& document, std::string_view key);

// Replaces every {{name}} of the parameter's name by its value in one left-to-right pass;
// other placeholders and unclosed "{{" stay as written.
std::string fill_placeholders(std::string_view text, const LocaleParam& param);

// The native side's localisation: the current locale with its document and the en-US
// document as fallback, behind one reader-writer lock so that lookups from any thread run
// side by side and a locale change swaps the documents at once.
class I18nState {
public:
    // The user's interface language as a tag, or none (see system_ui_locale).
    using SystemLocale = std::function<std::optional<std::string>()>;
    // The document text of an exact tag, or none when no document is shipped for it.
    using DocumentSource = std::function<std::optional<std::string_view>(std::string_view tag)>;

    I18nState(SystemLocale system_locale, DocumentSource documents);
    ~I18nState();

    // The text for key in the current locale, else in en-US, else the key itself; never
    // fails. The first call before any apply_locale starts from the system language.
    std::string localize(std::string_view key, std::optional<LocaleParam> param = std::nullopt);
    std::string localize_plain(std::string_view key) { return localize(key); }

    // Makes the locale a `language` setting selects current: "system" or the empty text follow
    // the system language, anything else is normalised as a tag. The same tag again is a no-op.
    void apply_locale(std::string_view language);

    std::optional<std::string> current_tag() const;
    bool has_fallback() const;
    // How often documents were loaded; lets callers see that an unchanged locale costs nothing.
    std::uint64_t loads() const;

private:
    // The tag and its documents (defined with the code that reads them).
    struct Documents;

    std::optional<nlohmann::json> parse_locale_document(std::string_view tag) const;
    Documents load_locale_documents(std::string_view tag) const;
    std::string system_tag() const;
    // Stores the documents of tag unless told not to replace an existing tag; a failure while
    // swapping poisons the state for the rest of the process.
    void store(const std::string& tag, bool only_if_empty);

    SystemLocale system_locale_;
    DocumentSource documents_;
    mutable std::shared_mutex lock_;
    std::unique_ptr<Documents> state_;  // never null
    bool poisoned_ = false;
    std::uint64_t loads_ = 0;
};

// The documents built into the program (web/public/locales), by exact tag.
I18nState::DocumentSource embedded_documents();

// The process-wide state, shared by the tray, window titles, native dialogs and repair mode.
// Its system language comes from the environment given here (none until it is set).
const std::shared_ptr<I18nState>& process_i18n();
void set_system_environment(std::shared_ptr<const platform::Environment> env);

// Shorthands on the process-wide state.
std::string localize(std::string_view key, std::optional<LocaleParam> param = std::nullopt);
std::string localize_plain(std::string_view key);
void apply_locale(std::string_view language);

}  // namespace nimbrel::i18n
