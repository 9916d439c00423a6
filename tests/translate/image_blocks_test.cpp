#include <gtest/gtest.h>

#include <algorithm>

#include "log_capture.hpp"
#include "support/service_double.hpp"
#include "translate/image_blocks.hpp"
#include "translate/translate_client.hpp"
#include "support/result_text.hpp"

namespace nimbrel::translate {
namespace {

using Outcome = base::Result<std::vector<std::string>>;

TEST(ImageBlocks, LimitsAreCheckedBeforeSending) {
    EXPECT_EQ(nimbrel::test::error_of(check_image_blocks(std::vector<std::string>(200, "a"))), std::nullopt);
    EXPECT_EQ(nimbrel::test::error_of(check_image_blocks(std::vector<std::string>(201, "a"))), "Too many text blocks: 201 (max 200)");
    EXPECT_EQ(nimbrel::test::error_of(check_image_blocks({std::string(32768, 'x')})), std::nullopt);
    EXPECT_EQ(nimbrel::test::error_of(check_image_blocks({std::string(16500, 'x'), std::string(16500, 'y')})),
              "Image text too long for translation: 32 KiB (max 32 KiB)");
    // Bytes of UTF-8, not characters: 11,000 three-byte characters are 33,000 bytes.
    std::string wide;
    for (int i = 0; i < 11000; ++i) wide += "\u6587";
    EXPECT_EQ(nimbrel::test::error_of(check_image_blocks({wide})), "Image text too long for translation: 32 KiB (max 32 KiB)");
}

TEST(ImageBlocks, ReplyParsing) {
    struct Case {
        const char* reply;
        std::size_t expected;
        Outcome outcome;
    };
    const Case cases[] = {
        {R"(["Hallo","Welt"])", 2, std::vector<std::string>{"Hallo", "Welt"}},
        {"Sure:\n```json\n[\"Hallo\", \"Welt\"]\n```\nDone.", 2, std::vector<std::string>{"Hallo", "Welt"}},
        {"no array here", 2, base::failure("reply contains no JSON array")},
        {"[\"open only", 1, base::failure("reply contains no closing bracket")},
        {"] before [", 1, base::failure("reply brackets are malformed")},
        {R"(["a"])", 2, base::failure("reply has 1 elements, expected 2")},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_block_reply(c.reply, c.expected), c.outcome) << c.reply;
    for (const char* bad : {R"(["a"] ["b"])", R"(["a", 3])", R"([{"k":"v"}])"}) {
        auto out = parse_block_reply(bad, 1);
        ASSERT_FALSE(out) << bad;
        EXPECT_TRUE(out.error().starts_with("reply is not a string array: ")) << out.error();
    }
}

TEST(ImageBlocks, AtMostTwoRequestsAndServiceErrorsEndAtOnce) {
    struct Case {
        std::vector<base::Result<std::string>> replies;
        Outcome outcome;
        std::size_t requests;
    };
    const Case cases[] = {
        {{std::string(R"(["x"])"), std::string(R"(["A","B"])")},
         std::vector<std::string>{"A", "B"}, 2},
        {{std::string("none"), std::string("none")},
         base::failure("Model reply could not be parsed: reply contains no JSON array"), 2},
        {{base::failure("API error 500: boom"), std::string(R"(["A","B"])")},
         base::failure("API error 500: boom"), 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> sent;
        auto& logs = testing::LogCapture::instance();
        logs.clear();
        auto out = translate_blocks({"a", "b"}, "SYSTEM", [&](const std::string& system, const std::string& text) {
            EXPECT_EQ(system, "SYSTEM");
            sent.push_back(text);
            return c.replies[sent.size() - 1];
        });
        EXPECT_EQ(out, c.outcome);
        ASSERT_EQ(sent.size(), c.requests);
        EXPECT_EQ(sent[0], R"(["a","b"])");
        if (c.requests == 2 && out) {
            EXPECT_TRUE(logs.contains("[TranslateImage] attempt 1/2 unparsable: reply has 1 elements, expected 2"));
            EXPECT_TRUE(logs.contains("[TranslateImage] 2 blocks translated (2 bytes in, attempt 2)"));
        }
    }
}

TEST(ImageBlocks, PromptNamesBothLanguages) {
    const auto prompt = image_blocks_system_prompt("German", "English");
    EXPECT_TRUE(prompt.starts_with("You are a translation engine for text extracted from a screenshot."));
    EXPECT_NE(prompt.find("Translate every element into German. If an element is already in German, translate it into English instead."),
              std::string::npos);
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 2);
}

// The double's scripted model replies through the real client.
TEST(ImageBlocks, ScriptedModelRepliesThroughTheService) {
    testing::ServiceDouble d;
    d.add_session("sess-1", "p-1", "a@example.com", "A");
    ClientConfig config;
    config.base = d.base();
    const auto send = [&](const std::string& system, const std::string& text) {
        return translate_blocking(config, "sess-1", "m", system, "", text);
    };
    const auto system = image_blocks_system_prompt("German", "English");
    const std::vector<std::string> texts = {"Save", "Quit \"now\""};
    const std::vector<std::string> translated = {"\u00dcbersetzt: Save", "\u00dcbersetzt: Quit \"now\""};
    struct Case {
        const char* script;
        Outcome outcome;
        std::size_t requests;
    };
    const Case cases[] = {
        {"plain", translated, 1},
        {"fenced", translated, 1},
        {"short_then_correct", translated, 2},
        {"two_arrays", base::failure("Model reply could not be parsed: reply is not a string array: "), 2},
    };
    for (const auto& c : cases) {
        d.reset();
        d.add_session("sess-1", "p-1", "a@example.com", "A");
        d.script_image_translation(c.script);
        auto out = translate_blocks(texts, system, send);
        if (c.outcome) {
            EXPECT_EQ(out, c.outcome) << c.script;
        } else {
            ASSERT_FALSE(out) << c.script;
            EXPECT_TRUE(out.error().starts_with(c.outcome.error())) << out.error();
        }
        EXPECT_EQ(d.requests(std::string(kTranslatePath)).size(), c.requests) << c.script;
    }
}

}  // namespace
}  // namespace nimbrel::translate
