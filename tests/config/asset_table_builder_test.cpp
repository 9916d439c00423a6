#include "asset_table_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config/asset_table_format.hpp"
#include "fixture_table.hpp"
#include "program_shape.hpp"

namespace nimbrel::asset_tool {
namespace {

using config::kNoncePlaceholder;

const std::string kNonceAttr = " nonce=\"" + std::string(kNoncePlaceholder) + "\"";

TEST(PreparePage, PutsThePlaceholderIntoEveryInlineStyleAndHashesInlineScriptsInOrder) {
    const std::string html =
        "<html><head><STYLE media=\"screen\">a{}</STYLE><style/>b{}</style>"
        "<script src=\"/log.js\"></script><script>one()</script></head>"
        "<body><!-- <script>commented()</script> --><script type=\"module\">two()</script></body></html>";
    const PreparedPage page = prepare_page(html);
    EXPECT_EQ(page.placeholders, 2u);
    EXPECT_EQ(page.inline_scripts, (std::vector<std::string>{"one()", "two()"}));
    EXPECT_NE(page.html.find("<STYLE media=\"screen\"" + kNonceAttr + ">a{}</STYLE>"), std::string::npos);
    EXPECT_NE(page.html.find("<style" + kNonceAttr + "/>b{}</style>"), std::string::npos);
    // Nothing else changes.
    std::string back = page.html;
    for (auto at = back.find(kNonceAttr); at != std::string::npos; at = back.find(kNonceAttr)) back.erase(at, kNonceAttr.size());
    EXPECT_EQ(back, html);
}

TEST(PreparePage, HashesTheScriptTextAsTheBrowserReadsIt) {
    // Markup inside a script is text, and CR LF reaches the script as LF.
    const PreparedPage page = prepare_page("<script>\r\nif (a < b) document.write('</div>');\r\n</script>");
    ASSERT_EQ(page.inline_scripts.size(), 1u);
    EXPECT_EQ(page.inline_scripts[0], "\nif (a < b) document.write('</div>');\n");
}

TEST(PreparePage, RefusesMarkupItCannotServeSafely) {
    EXPECT_THROW(prepare_page("<html><body><script>never closed"), BuildError);
    EXPECT_THROW(prepare_page("<style nonce=\"fixed\">a{}</style>"), BuildError);
}

TEST(Sha256Source, IsTheCspHashSourceForm) {
    // SHA-256 of "" is 47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=.
    EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(sha256_source("alert(1)").size(), 53u);
    EXPECT_EQ(crlf_to_lf("a\r\nb\rc\n\r\n"), "a\nb\rc\n\n");
}

TEST(FindDisplacements, PutsEveryKeyInItsOwnSlotForAnyCount) {
    for (std::size_t n : {1u, 2u, 5u, 6u, 15u, 55u, 120u}) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < n; ++i) keys.push_back("/k" + std::to_string(i));
        std::vector<config::Displacement> d;
        std::vector<std::size_t> slots;
        bool found = false;
        for (std::uint64_t hash_key = 1; hash_key < 50 && !found; ++hash_key) {
            found = find_displacements(hash_key, keys, d, slots);
            if (!found) continue;
            EXPECT_EQ(d.size(), (n + 4) / 5);
            EXPECT_EQ(std::set<std::size_t>(slots.begin(), slots.end()).size(), n);
            for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(config::phf_slot(hash_key, d, n, keys[i]), slots[i]);
        }
        EXPECT_TRUE(found) << n << " keys";
    }
}

class ProgramShapedTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture_ = new test::FixtureTable(test::program_shaped_files()); }
    static void TearDownTestSuite() {
        delete fixture_;
        fixture_ = nullptr;
    }
    static test::FixtureTable* fixture_;
};
test::FixtureTable* ProgramShapedTable::fixture_ = nullptr;

TEST_F(ProgramShapedTable, HasTheSlotAndDisplacementCountsOfTheFullProgram) {
    const auto& t = fixture_->table();
    EXPECT_EQ(t.size(), 55u);
    EXPECT_EQ(t.displacements().size(), 11u);
    EXPECT_EQ(t.page_entries().size(), 15u);
    EXPECT_EQ(t.page_displacements().size(), 3u);
}

TEST_F(ProgramShapedTable, FindsEveryKeyInItsSlotAndGivesBackTheFileAsStored) {
    const auto& t = fixture_->table();
    const auto files = test::program_shaped_files();
    const auto listing = t.listing();
    for (std::size_t slot = 0; slot < listing.size(); ++slot) EXPECT_EQ(t.slot_of(listing[slot].first), slot);
    for (const auto& f : files) {
        auto bytes = t.lookup(f.key);
        ASSERT_TRUE(bytes) << f.key;
        std::string got(bytes->begin(), bytes->end());
        if (f.key.ends_with(".html")) {
            EXPECT_EQ(got, prepare_page(f.bytes).html) << f.key;
        } else {
            EXPECT_EQ(got, f.bytes) << f.key;
        }
    }
}

TEST_F(ProgramShapedTable, GlobalHashesCoverEveryScriptFileInKeyOrderWithLfLineEnds) {
    const auto& t = fixture_->table();
    auto files = test::program_shaped_files();
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    std::vector<std::string> expected;
    for (const auto& f : files) {
        if (f.key.ends_with(".js")) expected.push_back(sha256_source(crlf_to_lf(f.bytes)));
    }
    ASSERT_EQ(expected.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(t.global_script_hashes().begin(), t.global_script_hashes().end()), expected);
    // The stored script files keep their CR LF; only the hash is taken over LF.
    auto panel = t.lookup("/assets/index-Dt83PbAI.js");
    ASSERT_TRUE(panel);
    EXPECT_NE(std::string(panel->begin(), panel->end()).find("\r\n"), std::string::npos);
}

TEST_F(ProgramShapedTable, GivesEachPageItsOwnHashesAfterTheGlobalOnes) {
    const auto& t = fixture_->table();
    EXPECT_EQ(t.script_hashes("/index.html").size(), 10u);
    EXPECT_EQ(t.script_hashes("/screenshot-editor.html").size(), 13u);
    for (const auto& page : test::shape_pages()) {
        if (page == "/index.html" || page == "/screenshot-editor.html") continue;
        EXPECT_EQ(t.script_hashes(page).size(), 12u) << page;
    }
    EXPECT_EQ(t.script_hashes("/no-such-page.html").size(), 10u);
    EXPECT_EQ(t.script_hashes("/log.js").size(), 10u);
    const auto editor = t.script_hashes("/screenshot-editor.html");
    EXPECT_EQ(editor[10], sha256_source("window.__page = 23;"));
    EXPECT_EQ(editor[12], sha256_source("/* the editor's third */"));
    for (const auto& s : editor) EXPECT_EQ(s.size(), 53u);
}

TEST_F(ProgramShapedTable, IsTheSameForTheSameFiles) {
    const BuiltTable again = build_table(test::program_shaped_files());
    EXPECT_EQ(again.hash_key, fixture_->table().hash_key());
    EXPECT_EQ(emit_cpp_source(again), emit_cpp_source(fixture_->built()));
}

TEST(FixtureLookup, GivesNothingForAStreamThatIsCutShortCorruptOrFollowedByMore) {
    test::FixtureTable fixture({{"/a.txt", std::string(5000, 'a') + "tail"}, {"/b.txt", "bee"}});
    auto& slots = fixture.built().slots;
    auto& a = *std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.key == "/a.txt"; });
    auto& b = *std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.key == "/b.txt"; });
    ASSERT_TRUE(fixture.table().lookup("/a.txt"));

    a.compressed.pop_back();
    b.compressed += "x";
    fixture.refresh_entries();
    EXPECT_FALSE(fixture.table().lookup("/a.txt"));
    EXPECT_FALSE(fixture.table().lookup("/b.txt"));

    a.compressed.assign(a.compressed.size(), '\xff');
    fixture.refresh_entries();
    EXPECT_FALSE(fixture.table().lookup("/a.txt"));
}

TEST(FixtureLookup, DecodesValuesLargerThanOnePieceOfInputAndOutput) {
    std::string big;
    std::uint64_t x = 88172645463325252ULL;
    for (int i = 0; i < 300000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        big += static_cast<char>(x);
    }
    test::FixtureTable fixture({{"/big.bin", big}}, BuildOptions{1, 0x1234});
    ASSERT_GT(fixture.built().slots[0].compressed.size(), 4096u);
    auto bytes = fixture.table().lookup("/big.bin");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), big);
}

}  // namespace
}  // namespace nimbrel::asset_tool
