#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "i18n/locale_tags.hpp"
#include "i18n/localize.hpp"
#include "i18n/system_locale.hpp"
#include "platform/fake/fake_environment.hpp"

namespace nimbrel::i18n {
namespace {

TEST(NormalizeLocale, MapsTagsAndLanguagesToTheNineteen) {
    const std::pair<const char*, const char*> cases[] = {
        // Exact tags in any case and with underscores come back as the table writes them.
        {"en-US", "en-US"}, {"EN_us", "en-US"}, {"en_us", "en-US"}, {"ZH-cn", "zh-CN"}, {"zh_TW", "zh-TW"},
        {"pt-br", "pt-BR"}, {"HE-il", "he-IL"},
        // Chinese: traditional by script or region anywhere in the tag, else simplified.
        {"zh", "zh-CN"}, {"zh-SG", "zh-CN"}, {"zh-Hans", "zh-CN"}, {"zh-HK", "zh-TW"}, {"zh_MO", "zh-TW"},
        {"zh-Hant", "zh-TW"}, {"zh-Hant-HK", "zh-TW"}, {"ZH-hant", "zh-TW"},
        // Other regions of a known language take its one tag; "iw" is the old code of Hebrew.
        {"de", "de-DE"}, {"de-AT", "de-DE"}, {"de_CH", "de-DE"}, {"pt", "pt-BR"}, {"pt-PT", "pt-BR"},
        {"iw", "he-IL"}, {"iw-IL", "he-IL"}, {"es-MX", "es-ES"}, {"en-GB", "en-US"}, {"sr-Latn-RS", "en-US"},
        {"ms", "ms-MY"}, {"th-TH-u-nu-thai", "th-TH"},
        // Unknown, empty, three-letter codes and names fall back to en-US.
        {"xx", "en-US"}, {"zz", "en-US"}, {"", "en-US"}, {"eng", "en-US"}, {"fil-PH", "en-US"},
        {"system", "en-US"}, {"-DE", "en-US"}, {"d", "en-US"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_locale(input), expected) << input;
}

TEST(NormalizeLocale, EveryTagMapsToItself) {
    for (auto tag : kLocaleTags) EXPECT_EQ(normalize_locale(tag), tag);
}

// The pages map languages with their own twin of normalize_locale; both sides read one table.
TEST(NormalizeLocale, AgreesWithThePagesOnTheSharedFixture) {
    std::ifstream in(std::string(NIMBREL_TEST_FIXTURES_DIR) + "/locale_resolution.json");
    ASSERT_TRUE(in) << "locale_resolution.json";
    const auto fixture = nlohmann::json::parse(in);
    ASSERT_GT(fixture.at("cases").size(), 20u);
    for (const auto& c : fixture.at("cases")) {
        const auto input = c.at("input").get<std::string>();
        const auto expected = c.contains("expected") ? c.at("expected") : c.at("native");
        EXPECT_EQ(normalize_locale(input), expected.get<std::string>()) << input;
    }
}

TEST(SystemUiLocale, ReadsThePosixVariablesLikeGettext) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, "de-DE"},
        {{{"LANG", "de_DE.UTF-8@euro"}}, "de-DE"},
        {{{"LANG", "pt_BR"}}, "pt-BR"},
        {{{"LANG", "fr"}}, "fr"},
        {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "ja-JP"},
        {{{"LC_ALL", "ko_KR.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "ko-KR"},
        // An empty variable counts as unset.
        {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "nl_NL.UTF-8"}}, "nl-NL"},
        // LANGUAGE's first usable entry comes before the locale...
        {{{"LANGUAGE", "fr_FR:de"}, {"LANG", "de_DE.UTF-8"}}, "fr-FR"},
        {{{"LANGUAGE", ":it"}, {"LANG", "de_DE.UTF-8"}}, "it"},
        {{{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, "de-DE"},
        // ...but not while the locale is C, which asks for no language at all.
        {{{"LANGUAGE", "fr_FR"}, {"LANG", "C"}}, std::nullopt},
        {{{"LANGUAGE", "fr_FR"}}, std::nullopt},
        {{{"LANG", "C"}}, std::nullopt},
        {{{"LANG", "C.UTF-8"}}, std::nullopt},
        {{{"LANG", "POSIX"}}, std::nullopt},
        {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        platform::fake::FakeEnvironment env;
        std::string description;
        for (const auto& [name, value] : c.vars) {
            env.set(name, value);
            description += name + "=" + value + " ";
        }
        EXPECT_EQ(system_ui_locale(env), c.expected) << description;
    }
}

TEST(SystemUiLocale, NormalisesToTheProgramsLocale) {
    platform::fake::FakeEnvironment env;
    env.set("LANG", "zh_HK.UTF-8");
    EXPECT_EQ(normalize_locale(system_ui_locale(env).value_or("")), "zh-TW");
}

TEST(LookupLocaleKey, WalksObjectsToAStringLeaf) {
    auto doc = nlohmann::json::parse(R"({
        "tray": {"version": "Nimbrel v{{version}}"},
        "settingsWindow": {"cloudSync": {"title": "Cloud Sync"}},
        "odd": {"number": 5, "list": ["a"]},
        "": {"blank": "under an empty name"}
    })");
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"tray.version", "Nimbrel v{{version}}"},
        {"settingsWindow.cloudSync.title", "Cloud Sync"},
        {"settingsWindow.cloudSync", std::nullopt},  // a group is not a text
        {"tray", std::nullopt},
        {"odd.number", std::nullopt},  // a non-string leaf
        {"odd.list", std::nullopt},
        {"tray.version.more", std::nullopt},  // a string on the way
        {"tray.Version", std::nullopt},        // member names match exactly
        {"tray..version", std::nullopt},       // empty segments stay segments
        {".blank", "under an empty name"},
        {"", std::nullopt},
        {"missing.key", std::nullopt},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(lookup_locale_key(doc, key), expected) << key;
}

TEST(FillPlaceholders, ReplacesOnlyTheNamedParameter) {
    const LocaleParam path{"path", "/tmp/x"};
    const std::pair<const char*, const char*> cases[] = {
        {"Saved to {{path}}", "Saved to /tmp/x"},
        {"{{path}}{{path}}", "/tmp/x/tmp/x"},
        {"{{path}} and {{other}}", "/tmp/x and {{other}}"},  // unknown placeholders stay as written
        {"{{path with no closing braces", "{{path with no closing braces"},
        {"{{ path }}", "{{ path }}"},
        {"{{}}", "{{}}"},
        {"{path}", "{path}"},
        {"{{{path}}}", "{{{path}}}"},  // the name runs to the first "}}": "{path"
        {"a {{path}}} b", "a /tmp/x} b"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(fill_placeholders(text, path), expected) << text;
}

// Small documents stand in for the shipped ones: German lacks a text, Italian does not parse,
// Japanese is not shipped at all.
const std::map<std::string, std::string, std::less<>> kDocs = {
    {"en-US", R"({"tray": {"version": "Nimbrel v{{version}}", "quit": "Quit Nimbrel"},
                 "only": {"english": "English only"},
                 "settingsWindow": {"cloudSync": {"title": "Cloud Sync"}},
                 "odd": {"number": 5}})"},
    {"de-DE", R"({"tray": {"version": "Nimbrel v{{version}}", "quit": "Nimbrel beenden"}})"},
    {"fr-FR", R"({"tray": {"version": "Nimbrel v{{version}}", "quit": "Quitter Nimbrel"}})"},
    {"it-IT", R"({"tray": {"quit": "Esci da Nimbrel"})"},
};

I18nState::DocumentSource source(const std::map<std::string, std::string, std::less<>>& docs) {
    return [&docs](std::string_view tag) -> std::optional<std::string_view> {
        auto it = docs.find(tag);
        if (it == docs.end()) return std::nullopt;
        return std::string_view(it->second);
    };
}

I18nState::SystemLocale system(std::optional<std::string> tag) {
    return [tag] { return tag; };
}

TEST(I18nState, LooksUpCurrentThenEnglishThenTheKey) {
    I18nState state(system(std::nullopt), source(kDocs));
    state.apply_locale("de-DE");
    EXPECT_EQ(state.localize("tray.quit"), "Nimbrel beenden");
    EXPECT_EQ(state.localize("only.english"), "English only");
    EXPECT_EQ(state.localize("tray.unknown"), "tray.unknown");
    EXPECT_EQ(state.localize("settingsWindow.cloudSync"), "settingsWindow.cloudSync");
    EXPECT_EQ(state.localize("odd.number"), "odd.number");
    // A key that is returned as itself keeps its braces even with a matching parameter.
    EXPECT_EQ(state.localize("no.{{version}}", LocaleParam{"version", "1"}), "no.{{version}}");
}

TEST(I18nState, FillsTheOneParameter) {
    I18nState state(system(std::nullopt), source(kDocs));
    state.apply_locale("en-US");
    EXPECT_EQ(state.localize("tray.version", LocaleParam{"version", "0.19.74"}), "Nimbrel v0.19.74");
    EXPECT_EQ(state.localize("tray.version"), "Nimbrel v{{version}}");
    EXPECT_EQ(state.localize_plain("tray.version"), "Nimbrel v{{version}}");
    EXPECT_EQ(state.localize("tray.version", LocaleParam{"other", "x"}), "Nimbrel v{{version}}");
}

TEST(I18nState, FirstLookupStartsFromTheSystemLanguage) {
    I18nState french(system("fr_CA"), source(kDocs));
    EXPECT_FALSE(french.current_tag());
    EXPECT_EQ(french.localize("tray.quit"), "Quitter Nimbrel");
    EXPECT_EQ(french.current_tag(), "fr-FR");

    I18nState none(system(std::nullopt), source(kDocs));
    EXPECT_EQ(none.localize("tray.quit"), "Quit Nimbrel");
    EXPECT_EQ(none.current_tag(), "en-US");
}

TEST(I18nState, ApplyLocaleFollowsTheLanguageSetting) {
    I18nState state(system("de-DE"), source(kDocs));
    state.apply_locale("system");
    EXPECT_EQ(state.current_tag(), "de-DE");
    state.apply_locale("fr-FR");
    EXPECT_EQ(state.current_tag(), "fr-FR");
    state.apply_locale("");
    EXPECT_EQ(state.current_tag(), "de-DE");
    // Only the exact word means the system language; "System" is read as a tag.
    state.apply_locale("System");
    EXPECT_EQ(state.current_tag(), "en-US");
    state.apply_locale("pt_PT");
    EXPECT_EQ(state.current_tag(), "pt-BR");
}

TEST(I18nState, TheCurrentTagAgainLoadsNothing) {
    I18nState state(system(std::nullopt), source(kDocs));
    state.apply_locale("de-DE");
    auto loads = state.loads();
    state.apply_locale("de_de");
    state.apply_locale("de-DE");
    EXPECT_EQ(state.loads(), loads);
    state.apply_locale("fr-FR");
    EXPECT_EQ(state.loads(), loads + 1);
}

TEST(I18nState, EnglishNeedsNoFallback) {
    I18nState state(system(std::nullopt), source(kDocs));
    state.apply_locale("de-DE");
    EXPECT_TRUE(state.has_fallback());
    state.apply_locale("en-US");
    EXPECT_FALSE(state.has_fallback());
    EXPECT_EQ(state.localize("only.english"), "English only");
}

TEST(I18nState, AMissingOrBrokenDocumentReadsAsEnglish) {
    I18nState state(system(std::nullopt), source(kDocs));
    for (const char* tag : {"it-IT", "ja-JP"}) {
        state.apply_locale(tag);
        EXPECT_EQ(state.current_tag(), tag);
        EXPECT_EQ(state.localize("tray.quit"), "Quit Nimbrel") << tag;
        EXPECT_TRUE(state.has_fallback());
    }
}

TEST(I18nState, WithoutEnglishEveryTextIsItsKey) {
    const std::map<std::string, std::string, std::less<>> broken = {{"en-US", "{\"tray\": "},
                                                                     {"de-DE", kDocs.at("de-DE")}};
    I18nState state(system(std::nullopt), source(broken));
    state.apply_locale("en-US");
    EXPECT_EQ(state.localize("tray.quit"), "tray.quit");
    state.apply_locale("de-DE");
    EXPECT_EQ(state.localize("tray.quit"), "Nimbrel beenden");
    EXPECT_FALSE(state.has_fallback());
    state.apply_locale("fr-FR");  // not in this set: an empty document
    EXPECT_EQ(state.localize("tray.quit"), "tray.quit");
}

TEST(I18nState, ConcurrentFirstLookupsLoadOnce) {
    I18nState state(system("de-DE"), source(kDocs));
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = state.localize("tray.quit"); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(state.loads(), 1u);
    for (const auto& r : results) EXPECT_EQ(r, "Nimbrel beenden");
}

}  // namespace
}  // namespace nimbrel::i18n
