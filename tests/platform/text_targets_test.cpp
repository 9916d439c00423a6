#include "platform/text_targets.hpp"

#include <gtest/gtest.h>

#include <map>

namespace nimbrel::platform {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

FindTarget finder(const std::map<std::string, std::vector<std::uint8_t>, std::less<>>& content) {
    return [&content](std::string_view name) -> const std::vector<std::uint8_t>* {
        auto it = content.find(name);
        return it == content.end() ? nullptr : &it->second;
    };
}

TEST(TextTargets, EveryTargetCarriesTheTextAndStringGetsLatin1WithQuestionMarks) {
    const auto targets = text_targets("caf\xC3\xA9 \xE2\x82\xAC 5\n");  // "café € 5"
    std::vector<std::string> names, types;
    for (const auto& t : targets) {
        names.push_back(t.name);
        types.push_back(t.type);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain"}));
    EXPECT_EQ(types, (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "UTF8_STRING", "text/plain"}));
    for (const auto& t : targets) {
        EXPECT_EQ(text(t.data), t.name == "STRING" ? "caf\xE9 ? 5\n" : "caf\xC3\xA9 \xE2\x82\xAC 5\n") << t.name;
    }
}

TEST(TextTargets, TheOfferedTextComesFromTheFirstTextTargetDecodedAsTheReaderDecodesIt) {
    struct Case {
        const char* what;
        std::map<std::string, std::vector<std::uint8_t>, std::less<>> content;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"text/plain only, UTF-8", {{"text/plain", bytes("caf\xC3\xA9")}}, "caf\xC3\xA9"},
        {"text/plain only, Latin-1 of an old program", {{"text/plain", bytes("caf\xE9")}}, "caf\xC3\xA9"},
        {"STRING only", {{"STRING", bytes("caf\xE9")}}, "caf\xC3\xA9"},
        {"UTF8_STRING before STRING", {{"STRING", bytes("older")}, {"UTF8_STRING", bytes("newer")}}, "newer"},
        {"charset=utf-8 before text/plain", {{"text/plain", bytes("b")}, {"text/plain;charset=utf-8", bytes("a")}}, "a"},
        {"TEXT last, up to its NUL", {{"TEXT", bytes(std::string_view("x\0y", 3))}}, "x"},
        {"pictures and HTML carry no text", {{"image/png", bytes("\x89PNG")}, {"text/html", bytes("<b>b</b>")}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(offered_text(finder(c.content)), c.text) << c.what;
}

TEST(TextTargets, OnlyTheMissingTargetsAreMadeAndFromTheStoredText) {
    const std::map<std::string, std::vector<std::uint8_t>, std::less<>> plain_only = {
        {"text/plain", bytes("n\xC3\xA4he")}, {"text/html", bytes("<i>other</i>")}};
    std::map<std::string, std::string> made;
    for (const auto& t : missing_text_targets(finder(plain_only))) made[t.name] = text(t.data);
    EXPECT_EQ(made, (std::map<std::string, std::string>{{"UTF8_STRING", "n\xC3\xA4he"},
                                                         {"text/plain;charset=utf-8", "n\xC3\xA4he"},
                                                         {"STRING", "n\xE4he"},
                                                         {"TEXT", "n\xC3\xA4he"}}));

    std::map<std::string, std::vector<std::uint8_t>, std::less<>> complete;
    for (const auto& t : text_targets("all")) complete[t.name] = t.data;
    EXPECT_TRUE(missing_text_targets(finder(complete)).empty());
    EXPECT_TRUE(missing_text_targets(finder({{"image/png", bytes("png")}})).empty());
}

}  // namespace
}  // namespace nimbrel::platform
