#include "base/sanitize.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel::base {
namespace {

TEST(Sanitize, ControlCharactersAndByteLimits) {
    EXPECT_EQ(sanitize_single_line("a\r\nb\tc\x7f" "d\xc2\x85" "e", 100), "a  b c d e");
    EXPECT_EQ(sanitize_multi_line("a\r\nb", 100), "a \nb");
    EXPECT_EQ(sanitize_single_line("\t\t\t", 64), "   ");
    EXPECT_EQ(sanitize_single_line(std::string(70, 'x'), 64), std::string(64, 'x'));
    // A three-byte character straddling byte 64 is dropped whole.
    std::string straddle = std::string(62, 'x') + "\xE2\x82\xAC" + "tail";
    EXPECT_EQ(sanitize_single_line(straddle, 64), std::string(62, 'x'));
    std::string one_short = std::string(63, 'x') + "\xE2\x82\xAC";
    EXPECT_EQ(sanitize_single_line(one_short, 64), std::string(63, 'x'));
    EXPECT_EQ(sanitize_multi_line(std::string(5000, 'm'), 4096).size(), 4096u);
    EXPECT_EQ(sanitize_single_line("bad\xff", 64), "bad\xEF\xBF\xBD");
    EXPECT_EQ(mark_continuation_lines("one\ntwo\nthree"), "one\n  | two\n  | three");
}

TEST(Sanitize, ValidityCheckAgreesWithTheRepair) {
    struct Row {
        std::string text;
        bool valid;
    };
    const std::vector<Row> rows = {
        {"", true},
        {"plain", true},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {std::string("a\0b", 3), true},
        {"bad\xff", false},
        {"cut \xE2\x82", false},
        {"\xC0\x80", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
    };
    for (const auto& r : rows) {
        EXPECT_EQ(is_valid_utf8(r.text), r.valid) << r.text;
        EXPECT_EQ(to_valid_utf8(r.text) == r.text, r.valid) << r.text;
    }
}

}  // namespace
}  // namespace nimbrel::base
