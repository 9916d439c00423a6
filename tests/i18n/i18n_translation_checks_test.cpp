// Checks on the translated locale documents beyond the shared key set: markup, untranslated
// texts, the per-language glossary, the writing system, plurals, bidirectional text, layout
// lengths and storage form. Like the checks in i18n_documents_test.cpp they run over every
// document present in web/public/locales, so a document added later meets the same rules.
//
// Each check is a function from texts to a list of problems, so a failure names every offending
// key at once, and the checks themselves are shown to catch the faults they exist for (the
// TranslationChecksCatch tests at the end).
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "i18n/locale_tags.hpp"
#include "test_support.hpp"

namespace nimbrel::i18n {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::Not;
using Json = nlohmann::ordered_json;
using Problems = std::vector<std::string>;

const fs::path kCheckedLocalesDir = NIMBREL_LOCALES_DIR;
const fs::path kGlossaryDir = NIMBREL_GLOSSARY_DIR;

// Leaves by dotted key, in document order and for lookup.
using Entries = std::vector<std::pair<std::string, std::string>>;
using Texts = std::map<std::string, std::string>;

void collect(const Json& node, const std::string& prefix, Entries& out) {
    for (const auto& [name, value] : node.items()) {
        std::string key = prefix.empty() ? name : prefix + "." + name;
        if (value.is_object()) collect(value, key, out);
        if (value.is_string()) out.emplace_back(key, value.get<std::string>());
    }
}

struct Locale {
    std::string tag;
    std::string bytes;
    Json json;  // discarded when the file does not parse (reported by the document checks)
    Entries entries;
    Texts texts;
};

Locale load_locale(const fs::path& file) {
    Locale locale;
    locale.tag = file.stem().string();
    locale.bytes = testing::read_file(file);
    locale.json = Json::parse(locale.bytes, nullptr, /*allow_exceptions=*/false);
    if (locale.json.is_object()) collect(locale.json, "", locale.entries);
    locale.texts.insert(locale.entries.begin(), locale.entries.end());
    return locale;
}

const Locale& english() {
    static const Locale en = load_locale(kCheckedLocalesDir / "en-US.json");
    return en;
}

// Every shipped document except en-US, the source the others are held against.
const std::vector<Locale>& translations() {
    static const std::vector<Locale> docs = [] {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(kCheckedLocalesDir)) {
            if (entry.path().extension() == ".json" && entry.path().stem() != "en-US") files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        std::vector<Locale> out;
        for (const auto& f : files) out.push_back(load_locale(f));
        return out;
    }();
    return docs;
}

Json read_json(const fs::path& file) {
    if (!fs::exists(file)) return Json(Json::value_t::discarded);
    return Json::parse(testing::read_file(file), nullptr, /*allow_exceptions=*/false);
}

// ---- Text helpers ------------------------------------------------------------------------

const std::regex kPlaceholder(R"(\{\{[^{}]*\}\})");
const std::regex kTag(R"(<[^<>]*>)");
const std::regex kEntity(R"(&(#[0-9]+|#x[0-9A-Fa-f]+|[A-Za-z][A-Za-z0-9]*);)");

std::string replace_all(const std::string& text, const std::regex& re, const std::string& with) {
    return std::regex_replace(text, re, with);
}

// The words of a text: placeholders, markup and character references blanked out.
std::string prose(const std::string& text) {
    return replace_all(replace_all(replace_all(text, kPlaceholder, " "), kTag, " "), kEntity, " ");
}

std::vector<gunichar> code_points(const std::string& text) {
    std::vector<gunichar> out;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return out;
    const char* end = text.data() + text.size();
    for (const char* p = text.data(); p && p < end; p = g_utf8_find_next_char(p, end)) out.push_back(g_utf8_get_char(p));
    return out;
}

// Arabic harakat and shadda, Hebrew niqqud and cantillation: optional pointing that a writer
// may or may not add to the same word.
bool is_optional_pointing(gunichar c) {
    return (c >= 0x064B && c <= 0x065F) || c == 0x0670 || (c >= 0x0591 && c <= 0x05BD) || c == 0x05BF ||
           c == 0x05C1 || c == 0x05C2 || c == 0x05C4 || c == 0x05C5 || c == 0x05C7;
}

// Compatibility-normalised, case-folded and without optional pointing, so "Настройки" contains
// "настро", a full-width letter equals its plain form and "يحدّث" contains "يحدث".
std::string fold(const std::string& text) {
    std::unique_ptr<gchar, decltype(&g_free)> normal(
        g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFKC), &g_free);
    if (!normal) return text;
    std::unique_ptr<gchar, decltype(&g_free)> folded(g_utf8_casefold(normal.get(), -1), &g_free);
    if (!folded) return text;
    std::string out;
    for (gunichar c : code_points(folded.get())) {
        if (is_optional_pointing(c)) continue;
        char buffer[6];
        out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
    }
    return out;
}

bool has_letter(const std::string& text) {
    auto points = code_points(text);
    return std::any_of(points.begin(), points.end(), [](gunichar c) { return g_unichar_isalpha(c); });
}

std::multiset<std::string> tokens(const std::string& text, const std::regex& re) {
    std::multiset<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.insert(it->str());
    return out;
}

std::string join(const std::multiset<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : " ") + item;
    return out.empty() ? "(none)" : out;
}

// ---- Markup ------------------------------------------------------------------------------

// Markup travels with the text: every tag of the English text, attributes included, appears as
// often in the translation and no other tag does (order may change with the sentence). Character
// references belong only to texts the pages insert as HTML, that is texts whose English form is
// markup, and there a bare "&" is written as "&amp;".
Problems markup_problems(const Texts& en, const Texts& texts) {
    Problems problems;
    for (const auto& [key, text] : texts) {
        auto source = en.find(key);
        if (source == en.end()) continue;
        auto want = tokens(source->second, kTag);
        auto got = tokens(text, kTag);
        if (want != got) problems.push_back(key + ": tags " + join(got) + " instead of " + join(want));

        bool html = !want.empty() || !tokens(source->second, kEntity).empty();
        if (!html && !tokens(text, kEntity).empty()) {
            problems.push_back(key + ": a character reference in a plain text shows literally");
        }
        if (html && std::count(text.begin(), text.end(), '&') != static_cast<std::ptrdiff_t>(tokens(text, kEntity).size())) {
            problems.push_back(key + ": a bare \"&\" in markup");
        }
    }
    return problems;
}

// ---- Untranslated texts ------------------------------------------------------------------

// Keys whose text may stay as in English: "*" for every language, else per tag.
struct SameAsEnglish {
    std::map<std::string, std::set<std::string>> keys_by_scope;

    bool allows(const std::string& tag, const std::string& key) const {
        for (const auto& scope : {std::string("*"), tag}) {
            auto it = keys_by_scope.find(scope);
            if (it != keys_by_scope.end() && it->second.count(key)) return true;
        }
        return false;
    }
};

// Reads the allowlist, reporting entries that are malformed or name no English key.
SameAsEnglish read_same_as_english(const Json& file, const Texts& en, Problems& problems) {
    SameAsEnglish list;
    if (!file.is_object()) {
        problems.push_back("same-as-english.json is missing or not a JSON object");
        return list;
    }
    for (const auto& [scope, entries] : file.items()) {
        if (scope.rfind('_', 0) == 0) continue;
        if (scope != "*" && std::find(kLocaleTags.begin(), kLocaleTags.end(), scope) == kLocaleTags.end()) {
            problems.push_back("same-as-english.json: " + scope + " is not a locale tag");
        }
        if (!entries.is_object()) {
            problems.push_back("same-as-english.json: " + scope + " is not an object");
            continue;
        }
        for (const auto& [key, reason] : entries.items()) {
            if (!en.count(key)) problems.push_back("same-as-english.json: " + scope + " lists unknown key " + key);
            if (!reason.is_string() || reason.get<std::string>().empty()) {
                problems.push_back("same-as-english.json: " + scope + " gives no reason for " + key);
            }
            list.keys_by_scope[scope].insert(key);
        }
    }
    return list;
}

// Equal ignoring case, surrounding white space and "..." written as "…".
std::string comparable(const std::string& text) {
    std::string s = std::regex_replace(fold(text), std::regex(R"(\.\.\.)"), "…");
    auto first = s.find_first_not_of(" \n\t");
    auto last = s.find_last_not_of(" \n\t");
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

// A text equal to its English one is left untranslated, unless the allowlist names the key or
// the text has nothing to translate (only placeholders, digits and signs). A per-language entry
// whose text is translated after all is stale and reported, so the list stays short.
Problems untranslated_problems(const std::string& tag, const Texts& en, const Texts& texts, const SameAsEnglish& list) {
    Problems problems;
    for (const auto& [key, text] : texts) {
        auto source = en.find(key);
        if (source == en.end() || !has_letter(prose(source->second))) continue;
        bool same = comparable(text) == comparable(source->second);
        if (same && !list.allows(tag, key)) problems.push_back(key + " is still English: \"" + text + "\"");
    }
    auto own = list.keys_by_scope.find(tag);
    if (own != list.keys_by_scope.end()) {
        for (const auto& key : own->second) {
            auto text = texts.find(key);
            auto source = en.find(key);
            if (text != texts.end() && source != en.end() && comparable(text->second) != comparable(source->second)) {
                problems.push_back("same-as-english.json lists " + key + " for " + tag + ", which translates it");
            }
        }
    }
    return problems;
}

// ---- Glossary ----------------------------------------------------------------------------

struct Term {
    std::string id;
    std::regex pattern;                            // over the English prose
    mutable std::map<std::string, bool> matches;  // by English text: every document asks again
};

std::vector<Term> read_terms(const Json& file, Problems& problems) {
    std::vector<Term> terms;
    if (!file.is_object()) {
        problems.push_back("terms.json is missing or not a JSON object");
        return terms;
    }
    for (const auto& [id, pattern] : file.items()) {
        if (id.rfind('_', 0) == 0) continue;
        if (!pattern.is_string()) {
            problems.push_back("terms.json: " + id + " is not a pattern");
            continue;
        }
        terms.push_back({id, std::regex(pattern.get<std::string>(), std::regex::ECMAScript | std::regex::icase), {}});
    }
    return terms;
}

// A language's glossary: its forms of every term and the keys excused from the term rule.
// Problems: missing or unknown term ids, empty forms, exceptions without a reason or for keys
// where no term applies.
struct Glossary {
    std::map<std::string, std::vector<std::string>> forms;  // folded
    std::map<std::string, std::string> exceptions;           // key to reason
};

Glossary read_glossary(const Json& file, const std::vector<Term>& terms, const Texts& en, Problems& problems) {
    Glossary glossary;
    if (!file.is_object()) {
        problems.push_back("no glossary file, or it is not a JSON object");
        return glossary;
    }
    std::set<std::string> ids;
    for (const auto& term : terms) ids.insert(term.id);
    for (const auto& [id, value] : file.items()) {
        if (id == "_exceptions") {
            if (!value.is_object()) {
                problems.push_back("_exceptions is not an object");
                continue;
            }
            for (const auto& [key, reason] : value.items()) {
                if (!en.count(key)) problems.push_back("_exceptions names unknown key " + key);
                if (!reason.is_string() || reason.get<std::string>().empty()) {
                    problems.push_back("_exceptions gives no reason for " + key);
                } else {
                    glossary.exceptions[key] = reason.get<std::string>();
                }
            }
            continue;
        }
        if (id.rfind('_', 0) == 0) continue;
        if (!ids.count(id)) problems.push_back("unknown term " + id);
        bool usable = value.is_array() && !value.empty();
        for (const auto& form : value) {
            if (!form.is_string() || form.get<std::string>().empty()) {
                usable = false;
            } else {
                glossary.forms[id].push_back(fold(form.get<std::string>()));
            }
        }
        if (!usable) problems.push_back("term " + id + " needs an array of non-empty forms");
    }
    for (const auto& id : ids) {
        if (!file.contains(id)) problems.push_back("term " + id + " has no entry");
    }
    return glossary;
}

// The terms whose pattern matches an English text.
std::vector<const Term*> terms_in(const std::string& english_text, const std::vector<Term>& terms) {
    std::vector<const Term*> found;
    for (const auto& term : terms) {
        auto cached = term.matches.find(english_text);
        if (cached == term.matches.end()) {
            cached = term.matches.emplace(english_text, std::regex_search(prose(english_text), term.pattern)).first;
        }
        if (cached->second) found.push_back(&term);
    }
    return found;
}

// A text whose English form names a term contains one of the language's forms of it. An
// exception must excuse a key that needs it, so the list cannot quietly outgrow its use.
Problems glossary_problems(const Texts& en, const Texts& texts, const std::vector<Term>& terms,
                           const Glossary& glossary) {
    Problems problems;
    for (const auto& [key, text] : texts) {
        auto source = en.find(key);
        if (source == en.end()) continue;
        std::string folded = fold(prose(text));
        std::vector<std::string> missing;
        for (const Term* term : terms_in(source->second, terms)) {
            auto forms = glossary.forms.find(term->id);
            if (forms == glossary.forms.end()) continue;  // reported by read_glossary
            bool found = std::any_of(forms->second.begin(), forms->second.end(),
                                     [&](const std::string& form) { return folded.find(form) != std::string::npos; });
            if (!found) missing.push_back(term->id);
        }
        bool excused = glossary.exceptions.count(key) != 0;
        for (const auto& id : missing) {
            if (!excused) problems.push_back(key + " lacks the glossary term \"" + id + "\": " + text);
        }
        if (excused && missing.empty()) problems.push_back("_exceptions excuses " + key + ", which needs no exception");
    }
    return problems;
}

// ---- Writing system ----------------------------------------------------------------------

// The scripts each non-Latin language is written in. Japanese mixes kanji and kana.
const std::map<std::string, std::vector<GUnicodeScript>>& native_scripts() {
    static const std::map<std::string, std::vector<GUnicodeScript>> scripts = {
        {"zh-CN", {G_UNICODE_SCRIPT_HAN}},
        {"zh-TW", {G_UNICODE_SCRIPT_HAN}},
        {"ja-JP", {G_UNICODE_SCRIPT_HAN, G_UNICODE_SCRIPT_HIRAGANA, G_UNICODE_SCRIPT_KATAKANA}},
        {"ko-KR", {G_UNICODE_SCRIPT_HANGUL}},
        {"ru-RU", {G_UNICODE_SCRIPT_CYRILLIC}},
        {"ar-EG", {G_UNICODE_SCRIPT_ARABIC}},
        {"he-IL", {G_UNICODE_SCRIPT_HEBREW}},
        {"hi-IN", {G_UNICODE_SCRIPT_DEVANAGARI}},
        {"th-TH", {G_UNICODE_SCRIPT_THAI}},
    };
    return scripts;
}

// Words that stay Latin in every language: the product and company, formats, key caps, the
// runtime, and commands, paths and file names (anything with a dot, slash, tilde or "--").
std::string without_untranslatables(const std::string& text) {
    static const std::regex kbd(R"(<kbd>[^<]*</kbd>)");
    static const std::regex names(
        R"(\b(Nimbrel|Tarnwick|WebKitGTK|JSON|PNG|MP4|LLM|OK|Ctrl|Shift|Alt|Enter|Esc|Tab|Home|End|Backspace|Delete|fn|sudo|apt|install|1Password|Keychain|Access)\b)");
    static const std::regex technical(R"([A-Za-z0-9_~.\-/]*([./~]|--)[A-Za-z0-9_~.\-/]+)");
    std::string s = replace_all(text, kbd, " ");
    s = prose(s);
    s = replace_all(s, technical, " ");
    return replace_all(s, names, " ");
}

struct ScriptCount {
    std::size_t native = 0;
    std::size_t other = 0;
};

ScriptCount count_letters(const std::string& text, const std::vector<GUnicodeScript>& scripts) {
    ScriptCount n;
    for (gunichar c : code_points(text)) {
        if (!g_unichar_isalpha(c)) continue;
        GUnicodeScript script = g_unichar_get_script(c);
        if (script == G_UNICODE_SCRIPT_COMMON || script == G_UNICODE_SCRIPT_INHERITED) continue;  // "ー", marks
        (std::find(scripts.begin(), scripts.end(), script) != scripts.end() ? n.native : n.other)++;
    }
    return n;
}

// A non-Latin document is written in its own script: at least kMinNativeShare of the letters of
// its texts (untranslatable names aside), and in every text that has letters at all, unless the
// key may stay as in English.
constexpr double kMinNativeShare = 0.9;

Problems script_problems(const std::string& tag, const Texts& texts, const SameAsEnglish& list) {
    Problems problems;
    auto scripts = native_scripts().find(tag);
    if (scripts == native_scripts().end()) return problems;
    ScriptCount total;
    for (const auto& [key, text] : texts) {
        auto n = count_letters(without_untranslatables(text), scripts->second);
        total.native += n.native;
        total.other += n.other;
        if (n.other > 0 && n.native == 0 && !list.allows(tag, key)) {
            problems.push_back(key + " has no letter of the language's script: " + text);
        }
    }
    double share = total.native + total.other == 0
                       ? 0.0
                       : static_cast<double>(total.native) / static_cast<double>(total.native + total.other);
    if (share < kMinNativeShare) {
        problems.push_back("only " + std::to_string(static_cast<int>(share * 100)) + "% of the letters are in the script");
    }
    return problems;
}

// ---- Plurals -----------------------------------------------------------------------------

// Languages whose noun does not change with the number: one text may serve every count.
const std::set<std::string> kNoCountInflection = {"zh-CN", "zh-TW", "ja-JP", "ko-KR", "th-TH", "id-ID", "ms-MY"};

// Every plural pair of English is complete; where the language inflects, the "_other" text (used
// for every count but 1, including 0) is not the singular text.
Problems plural_problems(const std::string& tag, const Texts& en, const Texts& texts) {
    Problems problems;
    for (const auto& [key, text] : en) {
        static const std::string one = "_one";
        if (key.size() <= one.size() || key.compare(key.size() - one.size(), one.size(), one) != 0) continue;
        std::string stem = key.substr(0, key.size() - one.size());
        auto singular = texts.find(stem + "_one");
        auto plural = texts.find(stem + "_other");
        if (singular == texts.end() || plural == texts.end()) {
            problems.push_back(stem + " lacks its _one or _other text");
        } else if (!kNoCountInflection.count(tag) && singular->second == plural->second) {
            problems.push_back(stem + "_other repeats the singular text: " + plural->second);
        }
    }
    return problems;
}

// ---- Direction ---------------------------------------------------------------------------

const std::set<std::string> kRightToLeft = {"ar-EG", "he-IL"};

bool is_bidi_control(gunichar c) {
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Left-to-right documents carry no direction controls. In right-to-left documents embeddings and
// isolates close in order, and every line that holds right-to-left words starts right-to-left
// (its first strong letter, or a leading mark), because the native menus and message boxes take
// a line's direction from its first strong character.
Problems direction_problems(const std::string& tag, const Texts& texts) {
    Problems problems;
    bool rtl = kRightToLeft.count(tag) != 0;
    for (const auto& [key, text] : texts) {
        auto points = code_points(text);
        if (!rtl) {
            if (std::any_of(points.begin(), points.end(), is_bidi_control)) {
                problems.push_back(key + " holds direction controls");
            }
            continue;
        }
        std::vector<gunichar> open;
        for (gunichar c : points) {
            if ((c >= 0x202A && c <= 0x202E && c != 0x202C) || (c >= 0x2066 && c <= 0x2068)) open.push_back(c);
            bool pdf = c == 0x202C;
            bool pdi = c == 0x2069;
            if (pdf || pdi) {
                bool matches = !open.empty() && (pdi ? open.back() >= 0x2066 : open.back() < 0x2066);
                if (!matches) {
                    problems.push_back(key + " closes a direction control it did not open");
                    break;
                }
                open.pop_back();
            }
        }
        if (!open.empty()) problems.push_back(key + " leaves a direction control open");

        std::string words = prose(text);
        std::size_t start = 0;
        while (start <= words.size()) {
            auto end = words.find('\n', start);
            std::string line = words.substr(start, end == std::string::npos ? std::string::npos : end - start);
            bool has_rtl = false;
            std::optional<bool> first_rtl;
            int isolated = 0;  // what an isolate holds does not set the line's direction
            for (gunichar c : code_points(line)) {
                if (c >= 0x2066 && c <= 0x2068) ++isolated;
                if (c == 0x2069 && isolated > 0) --isolated;
                bool mark = c == 0x200F || c == 0x061C;
                if (!first_rtl && isolated == 0 && (mark || c == 0x200E)) first_rtl = mark;
                if (!g_unichar_isalpha(c)) continue;
                GUnicodeScript script = g_unichar_get_script(c);
                bool letter_rtl = script == G_UNICODE_SCRIPT_ARABIC || script == G_UNICODE_SCRIPT_HEBREW;
                has_rtl = has_rtl || letter_rtl;
                if (!first_rtl && isolated == 0) first_rtl = letter_rtl;
            }
            if (has_rtl && !first_rtl.value_or(true)) problems.push_back(key + " has a line that starts left-to-right: " + line);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return problems;
}

// ---- Shape -------------------------------------------------------------------------------

// Texts are pieced together by the native message boxes ("Repair complete.\n\n" + ...), so the
// line breaks of a text, and its leading and trailing white space, are those of English.
Problems shape_problems(const Texts& en, const Texts& texts) {
    Problems problems;
    auto edges = [](const std::string& s) {
        auto first = s.find_first_not_of(" \n\t");
        auto last = s.find_last_not_of(" \n\t");
        if (first == std::string::npos) return std::make_pair(s, std::string());
        return std::make_pair(s.substr(0, first), s.substr(last + 1));
    };
    for (const auto& [key, text] : texts) {
        auto source = en.find(key);
        if (source == en.end()) continue;
        if (std::count(text.begin(), text.end(), '\n') != std::count(source->second.begin(), source->second.end(), '\n')) {
            problems.push_back(key + " changes the number of line breaks");
        }
        if (edges(text) != edges(source->second)) problems.push_back(key + " changes its leading or trailing space");
    }
    return problems;
}

// Display width in columns: East Asian wide characters take two, combining marks none. A
// placeholder counts as eight (a version number or a count).
std::size_t display_width(const std::string& text) {
    std::string s = replace_all(text, kPlaceholder, "00000000");
    std::size_t width = 0;
    for (gunichar c : code_points(s)) width += g_unichar_iszerowidth(c) ? 0 : (g_unichar_iswide(c) ? 2 : 1);
    return width;
}

// Short labels in fixed places: the panel's filter buttons (11 px text in the search row), the
// card's type badge (beside the digit and the source app in a 240 px card), the settings tabs
// (a 200 px sidebar with icons), the guide's sidebar (170 px), the tray and context menus.
struct LengthLimit {
    const char* prefix;
    std::size_t columns;
};
constexpr LengthLimit kLengthLimits[] = {
    {"panel.filter.", 16}, {"panel.card.type.", 14}, {"settingsWindow.nav.", 20},
    {"userGuide.nav.", 24}, {"tray.", 36},           {"contextMenu.", 30},
};

Problems length_problems(const Texts& texts) {
    Problems problems;
    for (const auto& [key, text] : texts) {
        for (const auto& limit : kLengthLimits) {
            if (key.rfind(limit.prefix, 0) == 0 && display_width(text) > limit.columns) {
                problems.push_back(key + " is " + std::to_string(display_width(text)) + " columns wide (at most " +
                                   std::to_string(limit.columns) + "): " + text);
            }
        }
    }
    return problems;
}

// The documents are stored as the pages and the tools write them: pretty-printed with two
// spaces, keys in the English order, one final line break.
Problems storage_problems(const Locale& locale, const Locale& en) {
    Problems problems;
    if (!locale.json.is_object()) return {"does not parse"};
    if (locale.bytes != locale.json.dump(2) + "\n") problems.push_back("not pretty-printed with two spaces");
    std::vector<std::string> order;
    for (const auto& [key, text] : locale.entries) {
        if (en.texts.count(key)) order.push_back(key);
    }
    std::vector<std::string> english_order;
    for (const auto& [key, text] : en.entries) {
        if (locale.texts.count(key)) english_order.push_back(key);
    }
    if (order != english_order) problems.push_back("keys not in the order of en-US");
    return problems;
}

// ---- The checks over the shipped documents -----------------------------------------------

SameAsEnglish shipped_same_as_english(Problems& problems) {
    return read_same_as_english(read_json(kGlossaryDir / "same-as-english.json"), english().texts, problems);
}

std::vector<Term> shipped_terms(Problems& problems) {
    return read_terms(read_json(kGlossaryDir / "terms.json"), problems);
}

TEST(TranslatedDocuments, KeepTheMarkupOfEnglish) {
    for (const auto& doc : translations()) {
        EXPECT_THAT(markup_problems(english().texts, doc.texts), IsEmpty()) << doc.tag;
    }
}

TEST(TranslatedDocuments, LeaveTextsEnglishOnlyWhereTheAllowlistSaysSo) {
    Problems list_problems;
    auto list = shipped_same_as_english(list_problems);
    EXPECT_THAT(list_problems, IsEmpty());
    for (const auto& doc : translations()) {
        EXPECT_THAT(untranslated_problems(doc.tag, english().texts, doc.texts, list), IsEmpty()) << doc.tag;
    }
}

TEST(TranslatedDocuments, UseTheirGlossaryForEveryTerm) {
    Problems term_problems;
    auto terms = shipped_terms(term_problems);
    EXPECT_THAT(term_problems, IsEmpty());
    EXPECT_FALSE(terms.empty());
    for (const auto& doc : translations()) {
        Problems problems;
        auto glossary = read_glossary(read_json(kGlossaryDir / (doc.tag + ".json")), terms, english().texts, problems);
        auto more = glossary_problems(english().texts, doc.texts, terms, glossary);
        problems.insert(problems.end(), more.begin(), more.end());
        EXPECT_THAT(problems, IsEmpty()) << doc.tag;
    }
}

TEST(TranslatedDocuments, NonLatinLanguagesAreWrittenInTheirScript) {
    Problems list_problems;
    auto list = shipped_same_as_english(list_problems);
    for (const auto& doc : translations()) {
        EXPECT_THAT(script_problems(doc.tag, doc.texts, list), IsEmpty()) << doc.tag;
    }
}

TEST(TranslatedDocuments, PluralPairsAreCompleteAndDistinctWhereTheLanguageInflects) {
    for (const auto& doc : translations()) {
        EXPECT_THAT(plural_problems(doc.tag, english().texts, doc.texts), IsEmpty()) << doc.tag;
    }
}

TEST(TranslatedDocuments, DirectionIsRightToLeftOnlyWhereTheLanguageIs) {
    EXPECT_THAT(direction_problems("en-US", english().texts), IsEmpty());
    for (const auto& doc : translations()) {
        EXPECT_THAT(direction_problems(doc.tag, doc.texts), IsEmpty()) << doc.tag;
    }
}

TEST(TranslatedDocuments, KeepTheLineBreaksOfEnglish) {
    for (const auto& doc : translations()) {
        EXPECT_THAT(shape_problems(english().texts, doc.texts), IsEmpty()) << doc.tag;
    }
}

TEST(TranslatedDocuments, ShortLabelsFitTheirPlaces) {
    EXPECT_THAT(length_problems(english().texts), IsEmpty()) << "en-US";
    for (const auto& doc : translations()) {
        EXPECT_THAT(length_problems(doc.texts), IsEmpty()) << doc.tag;
    }
}

TEST(TranslatedDocuments, AreStoredPrettyPrintedInTheEnglishOrder) {
    EXPECT_THAT(storage_problems(english(), english()), IsEmpty()) << "en-US";
    for (const auto& doc : translations()) {
        EXPECT_THAT(storage_problems(doc, english()), IsEmpty()) << doc.tag;
    }
}

// ---- The checks catch what they are for ------------------------------------------------

TEST(TranslationChecksCatch, MarkupChanges) {
    Texts en = {{"userGuide.a", "Press <kbd>Esc</kbd> or <strong>Stop</strong> &amp; go"},
                {"userGuide.b", "Keys &amp; more"},
                {"common.c", "Search & Filters"}};
    EXPECT_THAT(markup_problems(en, {{"userGuide.a", "<strong>Stopp</strong> oder <kbd>Esc</kbd> &amp; los"},
                                     {"userGuide.b", "Tasten &amp; mehr"},
                                     {"common.c", "Suche & Filter"}}),
                IsEmpty());
    const Texts broken[] = {
        {{"userGuide.a", "Press <kbd>Esc</kbd> or Stop &amp; go"}},                   // lost element
        {{"userGuide.a", "Press <kbd>Esc</kbd> or <b>Stop</b> &amp; go"}},            // other element
        {{"userGuide.a", "<kbd>Esc</kbd> <strong>Stop</strong> <kbd>X</kbd> &amp;"}},  // extra element
        {{"userGuide.b", "Keys & more"}},                                              // bare ampersand in HTML
        {{"common.c", "Search &amp; Filters"}},                                        // reference in plain text
        {{"common.c", "Search <b>Filters</b>"}},                                       // markup where none is
    };
    for (const auto& texts : broken) EXPECT_THAT(markup_problems(en, texts), Not(IsEmpty())) << texts.begin()->second;
}

TEST(TranslationChecksCatch, UntranslatedTextsAndStaleAllowlistEntries) {
    Texts en = {{"common.ok", "OK"}, {"common.save", "Saving..."}, {"p.bytes", "{{a}} / {{b}}"}, {"p.video", "Video"}};
    Problems list_problems;
    auto list = read_same_as_english(
        Json::parse(R"({"_comment": "x", "*": {"common.ok": "universal"}, "de-DE": {"p.video": "German word"}})"), en,
        list_problems);
    EXPECT_THAT(list_problems, IsEmpty());
    EXPECT_THAT(untranslated_problems("de-DE", en,
                                      {{"common.ok", "OK"}, {"common.save", "Speichern…"}, {"p.bytes", "{{a}} / {{b}}"},
                                       {"p.video", "Video"}},
                                      list),
                IsEmpty());
    // Still English (up to case and the ellipsis), and an entry for a text that is translated.
    EXPECT_THAT(untranslated_problems("fr-FR", en, {{"common.save", "saving…"}, {"p.video", "Video"}}, list),
                ::testing::SizeIs(2));
    EXPECT_THAT(untranslated_problems("de-DE", en, {{"p.video", "Film"}}, list), ::testing::SizeIs(1));
    // Malformed lists: an unknown scope, an unknown key, a missing reason.
    read_same_as_english(Json::parse(R"({"xx-YY": {"common.ok": "r"}, "*": {"nope": "r", "common.ok": ""}})"), en,
                         list_problems);
    EXPECT_THAT(list_problems, ::testing::SizeIs(3));
}

TEST(TranslationChecksCatch, GlossaryTermsMissingFromATranslation) {
    Problems problems;
    auto terms = read_terms(Json::parse(R"({"_comment": "c", "clip": "\\bclips?\\b", "pin": "\\b(pin|pinned)\\b"})"),
                            problems);
    Texts en = {{"a", "Delete clip"}, {"b", "Pinned clips"}, {"c", "Press {{clip}} to <b>go</b>"}, {"d", "Pin"}};
    auto glossary = read_glossary(
        Json::parse(R"({"clip": ["фрагмент"], "pin": ["закреп", "откреп"], "_exceptions": {"d": "a legend"}})"),
        terms, en, problems);
    EXPECT_THAT(problems, IsEmpty());
    // Stems match inflected and capitalised forms; placeholders are no term.
    EXPECT_THAT(glossary_problems(en,
                                  {{"a", "Удалить фрагмент"}, {"b", "Закреплённые фрагменты"}, {"c", "Нажмите {{clip}}"},
                                   {"d", "P"}},
                                  terms, glossary),
                IsEmpty());
    // Optional Arabic pointing does not hide a form.
    auto arabic = read_glossary(Json::parse(R"({"clip": ["عنصر", "عناصر"], "pin": ["مثبت"]})"), terms, en, problems);
    EXPECT_THAT(glossary_problems(en, {{"b", "العناصر المثبّتة"}}, terms, arabic), IsEmpty());
    EXPECT_THAT(glossary_problems(en, {{"a", "Удалить клип"}}, terms, glossary), ::testing::SizeIs(1));
    EXPECT_THAT(glossary_problems(en, {{"b", "Закреплённые клипы"}}, terms, glossary), ::testing::SizeIs(1));
    // An exception that no longer excuses anything.
    EXPECT_THAT(glossary_problems(en, {{"d", "Закрепить"}}, terms, glossary), ::testing::SizeIs(1));
    // A glossary that leaves a term out, adds an unknown one, or has an empty form.
    read_glossary(Json::parse(R"({"clip": ["x"], "pim": ["y"]})"), terms, en, problems);
    read_glossary(Json::parse(R"({"clip": [""], "pin": []})"), terms, en, problems);
    read_glossary(Json(Json::value_t::discarded), terms, en, problems);
    EXPECT_THAT(problems, ::testing::SizeIs(5));
}

TEST(TranslationChecksCatch, TextsOutsideTheLanguagesScript) {
    SameAsEnglish list;
    list.keys_by_scope["*"] = {"common.ok"};
    Texts russian = {{"a", "Нажмите <kbd>Ctrl</kbd> + <kbd>V</kbd> в Nimbrel"}, {"common.ok", "OK"}, {"b", "{{n}} / {{m}}"}};
    EXPECT_THAT(script_problems("ru-RU", russian, list), IsEmpty());
    EXPECT_THAT(script_problems("ru-RU", {{"a", "Нажмите"}, {"c", "Paste the clip"}}, list), Not(IsEmpty()));
    EXPECT_THAT(script_problems("ja-JP", {{"a", "クリップを貼り付け"}, {"b", "履歴"}}, list), IsEmpty());
    EXPECT_THAT(script_problems("zh-CN", {{"a", "クリップを貼り付け"}}, list), Not(IsEmpty()));  // kana is no Han
    // A document that is mostly Latin fails as a whole even when every text has some Cyrillic.
    EXPECT_THAT(script_problems("ru-RU", {{"a", "Я clipboard history manager for everyone"}}, list), Not(IsEmpty()));
    // Latin languages are not held to a script.
    EXPECT_THAT(script_problems("de-DE", {{"a", "Einfügen"}}, list), IsEmpty());
}

TEST(TranslationChecksCatch, IncompleteOrSingularPlurals) {
    Texts en = {{"f.count_one", "{{count}} clip"}, {"f.count_other", "{{count}} clips"}};
    EXPECT_THAT(plural_problems("ru-RU", en, {{"f.count_one", "{{count}} фрагмент"}, {"f.count_other", "Фрагментов: {{count}}"}}),
                IsEmpty());
    EXPECT_THAT(plural_problems("zh-CN", en, {{"f.count_one", "{{count}} 个片段"}, {"f.count_other", "{{count}} 个片段"}}),
                IsEmpty());
    EXPECT_THAT(plural_problems("ru-RU", en, {{"f.count_one", "{{count}} фрагмент"}, {"f.count_other", "{{count}} фрагмент"}}),
                Not(IsEmpty()));
    EXPECT_THAT(plural_problems("ko-KR", en, {{"f.count_one", "{{count}}개"}}), Not(IsEmpty()));
}

TEST(TranslationChecksCatch, MisdirectedText) {
    EXPECT_THAT(direction_problems("he-IL", {{"a", "הפעלת Nimbrel נכשלה.\n\nNimbrel v{{version}}\n• סגור"},
                                              {"b", "\u200FNimbrel נסגר"},
                                              {"c", "\u2067Ctrl\u2069 לחץ"}}),
                IsEmpty());
    const Texts broken[] = {
        {{"a", "Nimbrel נכשלה"}},              // line starts left-to-right
        {{"a", "שורה\nNimbrel נכשלה"}},        // so does a later line
        {{"a", "\u2067Ctrl לחץ"}},             // isolate left open
        {{"a", "לחץ Ctrl\u202C"}},             // closing what was not opened
    };
    for (const auto& texts : broken) EXPECT_THAT(direction_problems("he-IL", texts), Not(IsEmpty()));
    EXPECT_THAT(direction_problems("de-DE", {{"a", "\u200EStrg"}}), Not(IsEmpty()));
}

TEST(TranslationChecksCatch, ChangedLineBreaksAndOverlongLabels) {
    Texts en = {{"w.header", "Repair complete.\n\n"}, {"w.body", "One.\nTwo."}};
    EXPECT_THAT(shape_problems(en, {{"w.header", "修复完成。\n\n"}, {"w.body", "一。\n二。"}}), IsEmpty());
    EXPECT_THAT(shape_problems(en, {{"w.header", "修复完成。"}}), Not(IsEmpty()));
    EXPECT_THAT(shape_problems(en, {{"w.body", "一。二。"}}), Not(IsEmpty()));
    EXPECT_THAT(shape_problems(en, {{"w.body", " One.\nTwo."}}), Not(IsEmpty()));

    EXPECT_THAT(length_problems({{"panel.filter.rich", "Formatiert"}, {"panel.filter.text", "纯文本"}}), IsEmpty());
    EXPECT_THAT(length_problems({{"panel.filter.rich", "Mit Formatierung versehen"}}), Not(IsEmpty()));
    EXPECT_THAT(length_problems({{"panel.filter.rich", "带格式的富文本内容"}}), Not(IsEmpty()));  // 9 wide = 18
    EXPECT_EQ(display_width("ปักหมุด"), 5u);  // the vowel and tone marks above take no column
}

TEST(TranslationChecksCatch, DocumentsStoredOtherwise) {
    auto make = [](const std::string& bytes) {
        Locale l;
        l.bytes = bytes;
        l.json = Json::parse(bytes, nullptr, false);
        if (l.json.is_object()) collect(l.json, "", l.entries);
        l.texts.insert(l.entries.begin(), l.entries.end());
        return l;
    };
    auto en = make("{\n  \"a\": {\n    \"x\": \"1\",\n    \"y\": \"2\"\n  }\n}\n");
    EXPECT_THAT(storage_problems(make("{\n  \"a\": {\n    \"x\": \"一\",\n    \"y\": \"二\"\n  }\n}\n"), en), IsEmpty());
    EXPECT_THAT(storage_problems(make("{\n  \"a\": {\n    \"y\": \"二\",\n    \"x\": \"一\"\n  }\n}\n"), en),
                Not(IsEmpty()));
    EXPECT_THAT(storage_problems(make("{\"a\": {\"x\": \"一\", \"y\": \"二\"}}\n"), en), Not(IsEmpty()));
    EXPECT_THAT(storage_problems(make("{\n    \"a\": {\n        \"x\": \"一\",\n        \"y\": \"二\"\n    }\n}\n"), en),
                Not(IsEmpty()));
}

}  // namespace
}  // namespace nimbrel::i18n
