#include "i18n/localize.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "i18n/embedded_locales.hpp"
#include "i18n/locale_tags.hpp"
#include "i18n/system_locale.hpp"

namespace nimbrel::i18n {

std::optional<std::string> lookup_locale_key(const nlohmann::json& document, std::string_view key) {
    const nlohmann::json* node = &document;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = key.find('.', start);
        std::string_view segment = key.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!node->is_object()) return std::nullopt;
        auto it = node->find(segment);
        if (it == node->end()) return std::nullopt;
        node = &*it;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (!node->is_string()) return std::nullopt;
    return node->get<std::string>();
}

std::string fill_placeholders(std::string_view text, const LocaleParam& param) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t open = text.find("{{", i);
        std::size_t close = open == std::string_view::npos ? open : text.find("}}", open + 2);
        // Without a "}}" after it, no later "{{" has one either: the rest is plain text.
        if (close == std::string_view::npos) {
            out.append(text, i);
            break;
        }
        out.append(text, i, open - i);
        std::string_view name = text.substr(open + 2, close - open - 2);
        if (name == param.name) {
            out += param.value;
        } else {
            out.append(text, open, close + 2 - open);
        }
        i = close + 2;
    }
    return out;
}

struct I18nState::Documents {
    std::optional<std::string> tag;
    nlohmann::json current = nlohmann::json::object();
    std::optional<nlohmann::json> fallback;
};

I18nState::I18nState(SystemLocale system_locale, DocumentSource documents)
    : system_locale_(std::move(system_locale)), documents_(std::move(documents)), state_(std::make_unique<Documents>()) {}

I18nState::~I18nState() = default;

std::optional<nlohmann::json> I18nState::parse_locale_document(std::string_view tag) const {
    auto text = documents_ ? documents_(tag) : std::nullopt;
    if (!text) return std::nullopt;
    auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

I18nState::Documents I18nState::load_locale_documents(std::string_view tag) const {
    Documents docs;
    docs.tag = std::string(tag);
    auto current = parse_locale_document(tag);
    std::optional<nlohmann::json> fallback;
    if (tag != kFallbackLocale) fallback = parse_locale_document(kFallbackLocale);
    if (current) {
        docs.current = std::move(*current);
    } else if (fallback) {
        docs.current = *fallback;
    }
    docs.fallback = std::move(fallback);
    return docs;
}

std::string I18nState::system_tag() const {
    auto system = system_locale_ ? system_locale_() : std::nullopt;
    return normalize_locale(system.value_or(""));
}

void I18nState::store(const std::string& tag, bool only_if_empty) {
    std::unique_lock write(lock_);
    if (poisoned_) return;
    if (only_if_empty ? state_->tag.has_value() : state_->tag == tag) return;
    try {
        *state_ = load_locale_documents(tag);
        ++loads_;
    } catch (...) {
        poisoned_ = true;
        throw;
    }
}

std::string I18nState::localize(std::string_view key, std::optional<LocaleParam> param) {
    bool started;
    {
        std::shared_lock read(lock_);
        started = state_->tag.has_value() && !poisoned_;
    }
    // The system language is read before the write lock; a second first caller finds the
    // state set and loads nothing.
    if (!started) store(system_tag(), /*only_if_empty=*/true);

    std::shared_lock read(lock_);
    if (poisoned_ || !state_->tag) return std::string(key);
    auto text = lookup_locale_key(state_->current, key);
    if (!text && state_->fallback) text = lookup_locale_key(*state_->fallback, key);
    if (!text) return std::string(key);
    if (!param) return std::move(*text);
    return fill_placeholders(*text, *param);
}

void I18nState::apply_locale(std::string_view language) {
    std::string tag = (language.empty() || language == "system") ? system_tag() : normalize_locale(language);
    store(tag, /*only_if_empty=*/false);
}

std::optional<std::string> I18nState::current_tag() const {
    std::shared_lock read(lock_);
    return state_->tag;
}

bool I18nState::has_fallback() const {
    std::shared_lock read(lock_);
    return state_->fallback.has_value();
}

std::uint64_t I18nState::loads() const {
    std::shared_lock read(lock_);
    return loads_;
}

I18nState::DocumentSource embedded_documents() {
    return [](std::string_view tag) -> std::optional<std::string_view> {
        for (const auto& row : embedded_locales()) {
            if (row.tag == tag) {
                if (row.document.empty()) return std::nullopt;
                return row.document;
            }
        }
        return std::nullopt;
    };
}

namespace {

std::mutex g_env_mutex;
std::shared_ptr<const platform::Environment> g_env;

std::optional<std::string> process_system_locale() {
    std::shared_ptr<const platform::Environment> env;
    {
        std::lock_guard g(g_env_mutex);
        env = g_env;
    }
    if (!env) return std::nullopt;
    return system_ui_locale(*env);
}

}  // namespace

const std::shared_ptr<I18nState>& process_i18n() {
    static const std::shared_ptr<I18nState> state =
        std::make_shared<I18nState>(&process_system_locale, embedded_documents());
    return state;
}

void set_system_environment(std::shared_ptr<const platform::Environment> env) {
    std::lock_guard g(g_env_mutex);
    g_env = std::move(env);
}

std::string localize(std::string_view key, std::optional<LocaleParam> param) {
    return process_i18n()->localize(key, param);
}

std::string localize_plain(std::string_view key) { return process_i18n()->localize(key); }

void apply_locale(std::string_view language) { process_i18n()->apply_locale(language); }

}  // namespace nimbrel::i18n
