#include "clipboard/html_text.hpp"

#include <gtest/gtest.h>

namespace nimbrel::clipboard {
namespace {

TEST(HtmlText, ReadableTextOfAFragment) {
    struct Case {
        const char* html;
        const char* text;
    };
    std::vector<Case> cases = {
        {"<b>bold</b> and <i>italic</i>", "bold and italic"},
        {"<meta charset='utf-8'><p>caf&eacute; &amp; cr\xC3\xA8me</p><p>second</p>", "caf\xC3\xA9 & cr\xC3\xA8me\nsecond"},
        {"<html><head><title>t</title><style>p{}</style></head><body><script>x()</script>a<br>b</body></html>", "a\nb"},
        {"<ul><li>one</li>\n  <li>two</li></ul>", "one\ntwo"},
        {"<table><tr><td>1</td><td>2</td></tr></table>", "1 2"},
        {"  spaced&nbsp;&nbsp;out\t text  ", "spaced out text"},
        {"<p>unclosed <b>tags", "unclosed tags"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(html_to_plain_text(c.html), c.text) << c.html;
}

}  // namespace
}  // namespace nimbrel::clipboard
