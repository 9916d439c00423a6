#include "platform/clipboard_formats.hpp"

#include <gtest/gtest.h>

namespace nimbrel::platform {
namespace {

TEST(ClipboardFormats, SkipsGdiFormatsAndProtocolTargetsOnly) {
    for (const char* name : {"CF_2", "CF_3", "CF_9", "CF_10", "CF_11", "CF_14", "CF_128", "CF_129", "CF_130", "CF_131",
                             "CF_142", "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
                             "INSERT_PROPERTY"}) {
        EXPECT_TRUE(platform::is_skipped_clipboard_format(name)) << name;
    }
    for (const char* name : {"CF_8", "CF_13", "CF_17", "HTML Format", "UTF8_STRING", "image/png", "text/uri-list",
                             "x-kde-passwordManagerHint", "targets"}) {
        EXPECT_FALSE(platform::is_skipped_clipboard_format(name)) << name;
    }
}

TEST(ClipboardFormats, SummaryListsSixtyFourFormatsThenCountsTheRest) {
    struct F {
        std::string name;
        std::vector<std::uint8_t> data;
    };
    std::vector<F> none;
    EXPECT_EQ(platform::formats_summary(none), "[]");
    std::vector<F> two = {{"CF_13", std::vector<std::uint8_t>(6)}, {"HTML Format", std::vector<std::uint8_t>(120)}};
    EXPECT_EQ(platform::formats_summary(two), "[CF_13(6B), HTML Format(120B)]");
    std::vector<F> many;
    for (int i = 0; i < 70; ++i) many.push_back({std::string("f").append(std::to_string(i)), std::vector<std::uint8_t>(1)});
    auto s = platform::formats_summary(many);
    EXPECT_NE(s.find("f63(1B), +6 more]"), std::string::npos) << s;
    EXPECT_EQ(s.find("f64("), std::string::npos);
}

}  // namespace
}  // namespace nimbrel::platform
