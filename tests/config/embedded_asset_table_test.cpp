// The table compiled into the program, checked against the built pages it was generated from.
#include "config/embedded_asset_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "asset_table_builder.hpp"
#include "support/temp_dir.hpp"

namespace nimbrel::config {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> built_pages() {
    std::map<std::string, std::string> files;
    const fs::path dist = NIMBREL_WEB_DIST;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (e.is_regular_file()) files[std::string("/").append(fs::relative(e.path(), dist).generic_string())] = test::read_file(e.path());
    }
    return files;
}

TEST(ProgramAssetTable, HoldsExactlyTheBuiltFilesEachInTheSlotTheHashGives) {
    const auto& table = embedded_asset_table();
    const auto files = built_pages();
    ASSERT_FALSE(files.empty());
    const auto listing = table.listing();
    ASSERT_EQ(listing.size(), files.size());
    EXPECT_EQ(table.displacements().size(), (files.size() + 4) / 5);
    for (std::size_t slot = 0; slot < listing.size(); ++slot) {
        const std::string key(listing[slot].first);
        EXPECT_EQ(table.slot_of(key), slot) << key;
        ASSERT_TRUE(files.count(key)) << key << " is not a built file";
        auto bytes = table.lookup(key);
        ASSERT_TRUE(bytes) << key;
        const std::string expected =
            key.ends_with(".html") ? asset_tool::prepare_page(files.at(key)).html : files.at(key);
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), expected) << key;
    }
}

TEST(ProgramAssetTable, HoldsThePanelPageAndItsBundle) {
    const auto& table = embedded_asset_table();
    for (const char* key : {"/index.html", "/assets/index-Dt83PbAI.js", "/assets/index-CguRzqoC.css",
                            "/assets/logo-wordmark-DIa9XW82.svg"}) {
        EXPECT_TRUE(table.lookup(key)) << key;
    }
    auto index = table.lookup("/index.html");
    ASSERT_TRUE(index);
    const std::string html(index->begin(), index->end());
    EXPECT_NE(html.find("<title>Nimbrel</title>"), std::string::npos);
    EXPECT_NE(html.find("src=\"/assets/index-Dt83PbAI.js\""), std::string::npos);
    EXPECT_NE(html.find("href=\"/assets/index-CguRzqoC.css\""), std::string::npos);
}

TEST(ProgramAssetTable, FindsOnlyExactKeys) {
    const auto& table = embedded_asset_table();
    for (const auto& [key, stored] : table.listing()) {
        std::string upper(key);
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        EXPECT_FALSE(table.lookup(upper)) << upper;
        EXPECT_FALSE(table.lookup(key.substr(1))) << key;
        EXPECT_FALSE(table.lookup(std::string(key) + "/")) << key;
    }
    EXPECT_FALSE(table.lookup("/vite.svg"));
    EXPECT_FALSE(table.lookup(""));
}

TEST(ProgramAssetTable, HasOneGlobalHashPerScriptFileAndAnEntryPerPage) {
    const auto& table = embedded_asset_table();
    const auto files = built_pages();
    std::vector<std::string> expected;
    std::size_t pages = 0;
    for (const auto& [key, bytes] : files) {  // a std::map: key order
        if (key.ends_with(".js")) expected.push_back(asset_tool::sha256_source(asset_tool::crlf_to_lf(bytes)));
        if (key.ends_with(".html")) ++pages;
    }
    EXPECT_EQ(std::vector<std::string>(table.global_script_hashes().begin(), table.global_script_hashes().end()), expected);
    EXPECT_EQ(table.page_entries().size(), pages);
    // The panel page loads its script from a file: no page hashes of its own.
    EXPECT_EQ(table.script_hashes("/index.html").size(), expected.size());
}

}  // namespace
}  // namespace nimbrel::config
