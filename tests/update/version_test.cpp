#include "update/version.hpp"

#include <gtest/gtest.h>

#include "update/updater.hpp"

namespace nimbrel::update {
namespace {

TEST(Versions, PartsTakeTheLeadingDigitsOfThreePieces) {
    struct Case {
        const char* text;
        std::array<std::uint64_t, 3> parts;
    } cases[] = {
        {"1.4.2", {1, 4, 2}},
        {"1.4.2+5", {1, 4, 2}},
        {"2.0.0-rc1", {2, 0, 0}},
        {"v1.5.0", {0, 5, 0}},
        {"1.2", {1, 2, 0}},
        {"18-beta.3.7", {18, 3, 7}},
        {"1.2.3.4", {1, 2, 3}},
        {"", {0, 0, 0}},
        {"18446744073709551615.1.1", {18446744073709551615ull, 1, 1}},
        {"18446744073709551616.1.1", {0, 1, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(version_parts(c.text), c.parts) << c.text;
}

TEST(Versions, CompareByTheirPartsNumerically) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.4.10", "1.4.9", 1}, {"1.10.0", "1.9.3", 1}, {"2.0.0-rc1", "2.0.0", 0}, {"2.0.0-beta", "2.0.0", 0},
        {"1.2", "1.2.0", 0},    {"1.3.9", "1.4.0", -1}, {"1.4.2", "1.4.2", 0},     {"v1.5.0", "0.5.0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmp_version(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(cmp_version(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(Versions, TheUpdaterOrdersBySemanticVersionPrecedence) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    } cases[] = {
        {"2.0.0-rc1", "2.0.0", -1},       {"1.4.2+5", "1.4.2", 0},        {"1.4.2", "1.4.2", 0},
        {"1.4.10", "1.4.9", 1},           {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.beta", "1.0.0-beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0-beta.11", 1}, {"1.0.0-1", "1.0.0-alpha", -1},
        {"v1.5.0", "1.5.0", std::nullopt}, {"1.2", "1.2.0", std::nullopt}, {"01.2.3", "1.2.3", std::nullopt},
        {"1.2.3-", "1.2.3", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(semver_compare(c.a, c.b), c.order) << c.a << " vs " << c.b;
        if (c.order) {
            EXPECT_EQ(semver_compare(c.b, c.a), -*c.order) << c.b << " vs " << c.a;
        }
    }
}

}  // namespace
}  // namespace nimbrel::update
