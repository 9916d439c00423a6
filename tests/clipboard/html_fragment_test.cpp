#include "clipboard/html_fragment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/fake/fake_clipboard.hpp"

namespace nimbrel::clipboard {
namespace {

TEST(HtmlFragment, CutsTheFragmentOfRealHtmlFormatData) {
    auto raw = platform::fake::html_format_text("<b>caf\xC3\xA9</b>");
    EXPECT_EQ(cut_html_fragment(raw), std::optional<std::string>("<b>caf\xC3\xA9</b>"));
}

TEST(HtmlFragment, OffsetRules) {
    struct Case {
        const char* what;
        std::string raw;
        std::optional<std::string> expected;  // "<whole>" stands for the raw text
    };
    const std::string whole = "<whole>";
    std::vector<Case> cases = {
        {"no header at all", "<p>plain</p>", whole},
        {"letters as start", "StartFragment:abc\r\nEndFragment:5\r\n<p>x</p>", whole},
        {"lone plus sign", "StartFragment:+\r\nEndFragment:5\r\n<p>x</p>", whole},
        {"plus sign accepted", "StartFragment:+0\r\nEndFragment:+3\r\n", "Sta"},
        {"start without a value", "<p>x</p>StartFragment:   \r\n", std::nullopt},
        {"start value is the next word", "StartFragment:   \r\nEndFragment:5\r\n", whole},
        {"start value cut by the next colon", "StartFragment::5\r\n", std::nullopt},
        {"end marker missing", "StartFragment:0\r\n<p>x</p>", whole},
        {"end without a value", "StartFragment:0\r\nEndFragment:\r\n", std::nullopt},
        {"end not a number", "StartFragment:0\r\nEndFragment:1x\r\n", whole},
        {"value above 64 bits", "StartFragment:18446744073709551616\r\nEndFragment:3\r\n", whole},
        {"start not before end", "StartFragment:5\r\nEndFragment:5\r\nabcdef", whole},
        {"end beyond the text", "StartFragment:0\r\nEndFragment:900\r\n", whole},
        {"offsets inside the header", "StartFragment:0\r\nEndFragment:5\r\n", "Start"},
        {"no-break space separates the token", "StartFragment:\xC2\xA0" "0\xC2\xA0x\r\nEndFragment:3\r\n", "Sta"},
    };
    for (const auto& c : cases) {
        auto got = cut_html_fragment(c.raw);
        if (c.expected && *c.expected == whole) {
            EXPECT_EQ(got, std::optional<std::string>(c.raw)) << c.what;
        } else {
            EXPECT_EQ(got, c.expected) << c.what;
        }
    }
}

TEST(HtmlFragment, OffsetsThatSplitACharacterGiveTheWholeText) {
    std::string raw = "StartFragment:40\r\nEndFragment:42\r\n";
    raw += std::string(40 - raw.size(), 'x');
    raw += "\xC3\xA9\xC3\xA9";  // é at 40..41, é at 42..43
    EXPECT_EQ(cut_html_fragment(raw), std::optional<std::string>("\xC3\xA9"));
    std::string split = raw;
    split.replace(split.find("42"), 2, "41");
    EXPECT_EQ(cut_html_fragment(split), std::optional<std::string>(split));
}

TEST(HtmlFragment, BytesAreCutAtTheFirstNulAndMadeValidUtf8) {
    std::vector<std::uint8_t> bytes = {'<', 'p', '>', 0xFF, '<', 0, 'x'};
    EXPECT_EQ(html_text_from_bytes(bytes), "<p>\xEF\xBF\xBD<");
}

}  // namespace
}  // namespace nimbrel::clipboard
