#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/byte_text.hpp"

namespace nimbrel::base {
namespace {

using test_support::bytes;

TEST(Base64, DecodesOnlyCanonicalStandardText) {
    struct Valid {
        const char* text;
        const char* decoded;
    };
    const Valid valid[] = {{"", ""}, {"YQ==", "a"}, {"YWI=", "ab"}, {"YWJj", "abc"}, {"+/+/", "\xfb\xff\xbf"}};
    for (const auto& v : valid) {
        EXPECT_EQ(base64_decode(v.text), bytes(v.decoded)) << v.text;
        EXPECT_EQ(base64_encode(bytes(v.decoded)), v.text);
    }
    const char* invalid[] = {
        "YQ",      // padding missing
        "YQ=",     // length not a multiple of 4
        "YR==",    // unused bits set: not canonical
        "YW=j",    // padding inside
        "Y===",    // too much padding
        "YW Jj",   // white space
        "YW-j",    // URL-safe alphabet
        "YWJj\n",  // trailing line break
    };
    for (const char* text : invalid) EXPECT_THROW(base64_decode(text), Base64Error) << text;
}

TEST(Base64, ErrorsNameTheOffsetNotTheText) {
    try {
        base64_decode("AAAA*secret*");
        FAIL() << "accepted";
    } catch (const Base64Error& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid symbol 42 at offset 4");
    }
}

}  // namespace
}  // namespace nimbrel::base
