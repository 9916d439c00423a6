// Checks on the locale documents as shipped in web/public/locales. They run over whatever
// documents exist, so a document added later is held to the same rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "i18n/embedded_locales.hpp"
#include "i18n/locale_tags.hpp"
#include "i18n/localize.hpp"
#include "test_support.hpp"

namespace nimbrel::i18n {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

const fs::path kLocalesDir = NIMBREL_LOCALES_DIR;

struct Document {
    std::string tag;
    std::string bytes;
    nlohmann::ordered_json json;
    std::vector<std::string> problems;  // parse errors, duplicate members
};

// Parses strictly and notes duplicate members, which a plain parse would silently merge.
Document read_document(const fs::path& file) {
    Document doc;
    doc.tag = file.stem().string();
    doc.bytes = testing::read_file(file);
    std::vector<std::set<std::string>> open_objects;
    auto on_event = [&](int, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
        using E = nlohmann::ordered_json::parse_event_t;
        if (event == E::object_start) open_objects.emplace_back();
        if (event == E::object_end) open_objects.pop_back();
        if (event == E::key && !open_objects.back().insert(parsed.get<std::string>()).second) {
            doc.problems.push_back("duplicate member " + parsed.get<std::string>());
        }
        return true;
    };
    doc.json = nlohmann::ordered_json::parse(doc.bytes, on_event, /*allow_exceptions=*/false);
    if (doc.json.is_discarded()) doc.problems.push_back("does not parse");
    return doc;
}

std::vector<Document> all_documents() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kLocalesDir)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<Document> docs;
    for (const auto& f : files) docs.push_back(read_document(f));
    return docs;
}

// Every leaf by dotted key; a non-string leaf is recorded as a problem.
void flatten(const nlohmann::ordered_json& node, const std::string& prefix, std::map<std::string, std::string>& out,
             std::vector<std::string>& problems) {
    for (const auto& [name, value] : node.items()) {
        std::string key = prefix.empty() ? name : prefix + "." + name;
        if (value.is_object()) {
            flatten(value, key, out, problems);
        } else if (value.is_string()) {
            out[key] = value.get<std::string>();
        } else {
            problems.push_back(key + " is not a string");
        }
    }
}

std::map<std::string, std::string> texts_of(const Document& doc, std::vector<std::string>& problems) {
    std::map<std::string, std::string> texts;
    if (doc.json.is_object()) flatten(doc.json, "", texts, problems);
    return texts;
}

std::multiset<std::string> placeholder_names(const std::string& text) {
    static const std::regex placeholder(R"(\{\{([^{}]*)\}\})");
    std::multiset<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
    return n;
}

TEST(LocaleDocuments, EnglishIsShippedAndEveryFileIsOneOfTheTags) {
    auto docs = all_documents();
    ASSERT_TRUE(std::any_of(docs.begin(), docs.end(), [](const Document& d) { return d.tag == "en-US"; }));
    for (const auto& doc : docs) {
        EXPECT_NE(std::find(kLocaleTags.begin(), kLocaleTags.end(), doc.tag), kLocaleTags.end())
            << doc.tag << ".json is not a locale of the program";
    }
}

TEST(LocaleDocuments, ParseStrictlyIntoStringLeavesTwoToFourDeep) {
    for (const auto& doc : all_documents()) {
        std::vector<std::string> problems = doc.problems;
        if (!doc.json.is_discarded() && !doc.json.is_object()) problems.push_back("root is not an object");
        for (const auto& [key, text] : texts_of(doc, problems)) {
            auto depth = std::count(key.begin(), key.end(), '.') + 1;
            if (depth < 2 || depth > 4) problems.push_back(key + " is " + std::to_string(depth) + " deep");
        }
        EXPECT_THAT(problems, ::testing::IsEmpty()) << doc.tag;
    }
}

TEST(LocaleDocuments, EnglishHoldsTheKeySetGroupByGroup) {
    auto en = read_document(kLocalesDir / "en-US.json");
    std::vector<std::string> problems;
    auto texts = texts_of(en, problems);
    EXPECT_EQ(texts.size(), 513u);

    const std::vector<std::pair<std::string, std::size_t>> groups = {
        {"common", 15},          {"panel", 25},           {"settingsDialog", 42},        {"settingsWindow", 142},
        {"preview", 23},         {"screenshotEditor", 23}, {"screenshotOverlay", 5},      {"recordingControls", 10},
        {"scrollCaptureControls", 11}, {"videoPreview", 9}, {"translatePopup", 24},       {"translateHud", 7},
        {"imageTranslate", 8},   {"tray", 7},             {"contextMenu", 7},            {"windows", 5},
        {"winNativeDialog", 11}, {"userGuide", 139},
    };
    std::vector<std::pair<std::string, std::size_t>> found;
    for (const auto& [group, members] : en.json.items()) {
        std::size_t n = 0;
        for (const auto& [key, text] : texts) n += key.rfind(group + ".", 0) == 0 ? 1 : 0;
        found.emplace_back(group, n);
    }
    EXPECT_THAT(found, ElementsAreArray(groups));

    // The keys native code reads, and the plural pair the pages pick from.
    for (const char* key :
         {"settingsWindow.title", "windows.userGuide", "tray.version", "tray.restartToUpdate",
          "tray.restartToUpdateNoVersion", "tray.showHide", "tray.userGuide", "tray.settings", "tray.quit",
          "contextMenu.paste", "contextMenu.pasteAsPlainText", "contextMenu.copy", "contextMenu.previewEdit",
          "contextMenu.pin", "contextMenu.unpin", "contextMenu.delete", "winNativeDialog.crashRecovery.title",
          "winNativeDialog.crashRecovery.body", "winNativeDialog.repair.confirmTitle",
          "winNativeDialog.repair.confirmBody", "winNativeDialog.repair.completeTitle",
          "winNativeDialog.repair.completeHeader", "winNativeDialog.repair.completeBackup",
          "winNativeDialog.repair.completePartial", "winNativeDialog.repair.completeFooter",
          "winNativeDialog.webview2Health.title", "winNativeDialog.webview2Health.body",
          "panel.footer.clipCount_one", "panel.footer.clipCount_other"}) {
        EXPECT_TRUE(texts.count(key)) << key;
    }
}

TEST(LocaleDocuments, EveryDocumentHasTheEnglishKeysAndPlaceholders) {
    std::vector<std::string> ignored;
    auto english = texts_of(read_document(kLocalesDir / "en-US.json"), ignored);
    for (const auto& doc : all_documents()) {
        std::vector<std::string> problems;
        auto texts = texts_of(doc, problems);
        for (const auto& [key, text] : english) {
            auto it = texts.find(key);
            if (it == texts.end()) {
                problems.push_back("missing " + key);
            } else if (placeholder_names(it->second) != placeholder_names(text)) {
                problems.push_back(key + " changes the placeholders of \"" + text + "\"");
            }
        }
        for (const auto& [key, text] : texts) {
            if (!english.count(key)) problems.push_back("extra " + key);
        }
        EXPECT_THAT(problems, ::testing::IsEmpty()) << doc.tag;
    }
}

TEST(LocaleDocuments, PlaceholdersAreWellFormed) {
    static const std::regex name(R"([A-Za-z_][A-Za-z0-9_]*)");
    for (const auto& doc : all_documents()) {
        std::vector<std::string> problems;
        for (const auto& [key, text] : texts_of(doc, problems)) {
            auto names = placeholder_names(text);
            bool named = std::all_of(names.begin(), names.end(),
                                     [](const std::string& n) { return std::regex_match(n, name); });
            // Every pair of braces belongs to one placeholder: no "{count}}" or "{{ count }".
            if (!named || count_of(text, "{{") != names.size() || count_of(text, "}}") != names.size()) {
                problems.push_back(key + ": " + text);
            }
        }
        EXPECT_THAT(problems, ::testing::IsEmpty()) << doc.tag;
    }
}

// Markup is inserted as HTML only by the user guide; anywhere else it would show as text.
TEST(LocaleDocuments, MarkupOnlyInTheUserGuideAndOnlyItsElements) {
    static const std::regex element(R"(<\s*(/?)\s*([A-Za-z][A-Za-z0-9]*)([^>]*)>)");
    static const std::set<std::string> html = {
        "a",  "abbr", "b",  "blockquote", "br", "button", "code", "del", "div", "em",     "font",  "h1",
        "h2", "h3",   "h4", "h5",         "h6", "hr",     "i",    "iframe", "img", "input", "ins", "kbd",
        "li", "mark", "ol", "p",          "pre", "q",     "s",    "script", "small", "span", "strong", "style",
        "sub", "sup", "svg", "table",     "td", "th",     "tr",   "u",      "ul"};
    for (const auto& doc : all_documents()) {
        std::vector<std::string> problems;
        for (const auto& [key, text] : texts_of(doc, problems)) {
            bool guide = key.rfind("userGuide.", 0) == 0;
            std::vector<std::string> open;
            for (std::sregex_iterator it(text.begin(), text.end(), element), end; it != end; ++it) {
                bool closing = !(*it)[1].str().empty();
                std::string tag = (*it)[2].str();
                std::string attributes = (*it)[3].str();
                std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::tolower(c); });
                if (!html.count(tag)) continue;  // "<timestamp>" in a message is not markup
                if (!guide) {
                    problems.push_back(key + " holds <" + tag + ">");
                    continue;
                }
                bool allowed = false;
                if (tag == "kbd" || tag == "strong") allowed = attributes.empty();
                if (tag == "br") allowed = !closing && (attributes.empty() || attributes == "/");
                if (tag == "span") allowed = closing ? attributes.empty() : attributes == " class=\"default-note\"";
                if (!allowed) problems.push_back(key + " holds " + it->str());
                if (tag == "br") continue;
                if (!closing) {
                    open.push_back(tag);
                } else if (open.empty() || open.back() != tag) {
                    problems.push_back(key + " closes </" + tag + "> out of order");
                } else {
                    open.pop_back();
                }
            }
            if (!open.empty()) problems.push_back(key + " leaves <" + open.back() + "> open");
        }
        EXPECT_THAT(problems, ::testing::IsEmpty()) << doc.tag;
    }
}

TEST(EmbeddedLocales, HoldTheFilesByteForByteInTagOrder) {
    const auto& table = embedded_locales();
    std::vector<std::string_view> tags;
    for (const auto& row : table) tags.push_back(row.tag);
    EXPECT_THAT(tags, ElementsAreArray(kLocaleTags));

    std::size_t shipped = 0;
    for (const auto& row : table) {
        auto file = kLocalesDir / (std::string(row.tag) + ".json");
        if (fs::exists(file)) {
            ++shipped;
            EXPECT_TRUE(row.document == testing::read_file(file)) << row.tag;
        } else {
            EXPECT_TRUE(row.document.empty()) << row.tag;
        }
    }
    EXPECT_EQ(embedded_locale_files().size(), all_documents().size());
    EXPECT_EQ(shipped, all_documents().size());
}

TEST(EmbeddedLocales, NativeTextsInEnglish) {
    I18nState state([] { return std::nullopt; }, embedded_documents());
    state.apply_locale("en-US");
    EXPECT_EQ(state.localize("tray.version", LocaleParam{"version", "0.19.74"}), "Nimbrel v0.19.74");
    EXPECT_EQ(state.localize("tray.restartToUpdate", LocaleParam{"version", "0.20.1"}),
              "⬆️ Restart to Update v0.20.1");
    EXPECT_EQ(state.localize("settingsWindow.title"), "Nimbrel Settings");
    EXPECT_EQ(state.localize("windows.userGuide"), "Nimbrel User Guide");
    EXPECT_EQ(state.localize("contextMenu.previewEdit"), "Preview / Edit");
    EXPECT_THAT(state.localize("winNativeDialog.crashRecovery.body", LocaleParam{"streak", "5"}),
                ::testing::StartsWith("Nimbrel has failed to start 5 times in a row.\n\n"));
    EXPECT_EQ(state.localize("winNativeDialog.repair.completeBackup", LocaleParam{"path", "/d/nimbrel.db.bak-1"}),
              "Clipboard data backed up to:\n/d/nimbrel.db.bak-1\n\n");
    EXPECT_THAT(state.localize("winNativeDialog.webview2Health.body", LocaleParam{"reason", "too old"}),
                ::testing::HasSubstr("Technical details: too old\n"));
}

TEST(EmbeddedLocales, ALocaleWithoutItsDocumentSpeaksEnglish) {
    I18nState state([] { return std::nullopt; }, embedded_documents());
    for (auto tag : kLocaleTags) {
        state.apply_locale(tag);
        EXPECT_EQ(state.current_tag(), tag);
        // Every shipped document has this text; the others fall back to English.
        EXPECT_FALSE(state.localize("tray.quit").empty());
        EXPECT_NE(state.localize("tray.quit"), "tray.quit") << tag;
    }
}

}  // namespace
}  // namespace nimbrel::i18n
