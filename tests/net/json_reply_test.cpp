#include "net/json_reply.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "support/result_text.hpp"

namespace nimbrel::net {
namespace {

using nlohmann::json;

TEST(ReplyJson, OneDocumentWithoutRepeatedKeysOrTheReadersDescription) {
    auto read = parse_reply_json(R"({"a":{"b":1},"c":[{"b":2},{"b":3}]})");
    ASSERT_EQ(test::error_of(read), std::nullopt);
    EXPECT_EQ((*read)["c"][1]["b"], 3);

    EXPECT_EQ(test::error_of(parse_reply_json(R"({"a":{"b":1,"b":2}})")), "duplicate field `b`");
    // The repeated key is the reply's choice, so it is cut like any text of the service.
    const std::string long_key(400, 'k');
    EXPECT_EQ(test::error_of(parse_reply_json("{\"" + long_key + "\":1,\"" + long_key + "\":2}")),
              "duplicate field `" + std::string(kServiceTextChars, 'k') + "\u2026`");

    // The reader's own description, without the library's exception tag, and cut to the limit
    // however long the token it stopped at.
    for (const std::string& broken : {std::string("{\"a\":"), std::string("[1] 2"), std::string(5000, 'x')}) {
        auto error = test::error_of(parse_reply_json(broken));
        ASSERT_TRUE(error) << broken.substr(0, 20);
        EXPECT_FALSE(error->empty());
        EXPECT_NE(error->front(), '[') << *error;
        EXPECT_LE(error->size(), kServiceTextChars * 4 + 3) << *error;
    }
}

TEST(ReplyJson, TypedFieldsTellAbsentFromWrong) {
    const json record = {{"n", 7}, {"big", 5000000000LL}, {"text", "hi"}, {"flag", true}, {"null", nullptr},
                         {"word", "yes"}, {"five", 5}};
    struct I32Case {
        const char* key;
        bool required;
        std::optional<std::int32_t> value;
        std::optional<std::string> error;
    };
    const I32Case i32_cases[] = {
        {"n", true, 7, std::nullopt},
        {"n", false, 7, std::nullopt},
        {"absent", false, std::nullopt, std::nullopt},
        {"null", false, std::nullopt, std::nullopt},
        {"absent", true, std::nullopt, "missing field `absent`"},
        {"null", true, std::nullopt, "invalid type: null, expected i32"},
        {"big", false, std::nullopt, "invalid type: integer `5000000000`, expected i32"},
        {"word", true, std::nullopt, "invalid type: string \"yes\", expected i32"},
    };
    for (const auto& c : i32_cases) {
        const auto read = read_i32(record, c.key, c.required);
        EXPECT_EQ(test::error_of(read), c.error) << c.key << " required=" << c.required;
        EXPECT_EQ(read.value_or(std::nullopt), c.value) << c.key << " required=" << c.required;
    }

    struct TextCase {
        const char* key;
        std::optional<std::string> value;
        std::optional<std::string> error;
    };
    const TextCase text_cases[] = {
        {"text", "hi", std::nullopt},
        {"absent", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
        {"five", std::nullopt, "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : text_cases) {
        const auto read = read_optional_string(record, c.key);
        EXPECT_EQ(test::error_of(read), c.error) << c.key;
        EXPECT_EQ(read.value_or(std::nullopt), c.value) << c.key;
    }

    // A boolean read: its error text (nothing on success) and its value.
    auto read_bool = [&](const char* key) {
        const auto read = read_optional_bool(record, key);
        return std::pair{test::error_of(read), read.value_or(std::nullopt)};
    };
    using BoolRead = std::pair<std::optional<std::string>, std::optional<bool>>;
    EXPECT_EQ(read_bool("flag"), BoolRead(std::nullopt, true));
    EXPECT_EQ(read_bool("absent"), BoolRead(std::nullopt, std::nullopt));
    EXPECT_EQ(read_bool("null"), BoolRead(std::nullopt, std::nullopt));
    EXPECT_EQ(read_bool("word"), BoolRead("invalid type: string \"yes\", expected a boolean", std::nullopt));
}

}  // namespace
}  // namespace nimbrel::net
