#include "clipboard/path_text.hpp"

#include <gtest/gtest.h>

#include <set>

namespace nimbrel::clipboard {
namespace {

TEST(PathText, RecognisesSinglePathsOfExistingEntries) {
    std::set<std::string> existing = {"/", "/etc/hosts", "/home/ann/notes.txt", "\\\\server\\share",
                                      "C:\\Windows", "/home/ann/a~b"};
    std::vector<std::string> asked;
    PathExists exists = [&](const std::string& p) {
        asked.push_back(p);
        return existing.count(p) != 0;
    };
    std::optional<std::string> home = "/home/ann";
    struct Case {
        const char* text;
        bool path;
    };
    std::vector<Case> cases = {
        {"/", true},
        {"  /etc/hosts\n", true},
        {"/etc/missing", false},
        {"~/notes.txt", true},
        {"~/a~b", true},             // only the leading tilde is the home folder
        {"/home/ann/a~b", true},
        {"C:\\Windows", true},
        {"C:\\Missing", false},
        {"c:/Windows", false},       // a drive needs a backslash
        {"\\\\server\\share", true},
        {"relative/path", false},
        {"/etc/hosts\n/etc/hosts", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_path_text(c.text, home, exists), c.path) << c.text;
    // The expansion touches the leading tilde only.
    EXPECT_NE(std::find(asked.begin(), asked.end(), "/home/ann/a~b"), asked.end());
    EXPECT_EQ(std::find(asked.begin(), asked.end(), "/home/ann/a/home/annb"), asked.end());
}

TEST(PathText, TildeWithoutHomeIsTestedAsWritten) {
    std::string seen;
    PathExists exists = [&](const std::string& p) {
        seen = p;
        return false;
    };
    EXPECT_FALSE(is_path_text("~/x", std::nullopt, exists));
    EXPECT_EQ(seen, "~/x");
}

TEST(PathText, DiskTestFollowsTheFilesystem) {
    EXPECT_TRUE(path_exists_on_disk("/"));
    EXPECT_FALSE(path_exists_on_disk("/no/such/entry/anywhere"));
}

}  // namespace
}  // namespace nimbrel::clipboard
