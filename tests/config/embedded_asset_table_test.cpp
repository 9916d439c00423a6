// The table compiled into the program, checked against the built pages it was generated from.
#include "config/embedded_asset_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "asset_table_builder.hpp"
#include "config/content_type.hpp"
#include "config/declared_windows.hpp"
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

std::string stored_text(const EmbeddedAssetTable& table, const std::string& key) {
    auto bytes = table.lookup(key);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string served_type(const EmbeddedAssetTable& table, const std::string& key) {
    auto bytes = table.lookup(key);
    return bytes ? content_type_for(key, *bytes) : std::string();
}

// The page build names the pages' bundles by content hashes, and the bundles import the shared
// page scripts by addresses the build does not check: every window's page must be in the table,
// with every script, module and style sheet it loads, and every module those import.
TEST(ProgramAssetTable, HoldsEveryWindowsPageAndAllItLoads) {
    const auto& table = embedded_asset_table();
    std::vector<std::string> pages;
    for (const auto& w : declared_windows()) pages.push_back(w.url.front() == '/' ? w.url : "/" + w.url);
    for (const auto& w : runtime_windows()) pages.emplace_back(w.page);
    ASSERT_EQ(pages.size(), 15u);

    const std::regex tag(R"re(<(script|link)\b[^>]*?\b(src|href)="(/[^/"][^"]*)"[^>]*>)re");
    std::set<std::string> modules;
    for (const auto& page : pages) {
        const std::string html = stored_text(table, page);
        ASSERT_FALSE(html.empty()) << page << " is not in the table";
        std::size_t loads = 0;
        for (std::sregex_iterator it(html.begin(), html.end(), tag), end; it != end; ++it) {
            const std::string element = (*it)[0];
            const std::string address = (*it)[3];
            if ((*it)[1] == "link" && element.find("stylesheet") != std::string::npos) {
                EXPECT_EQ(served_type(table, address), "text/css") << page << " loads " << address;
            } else {
                EXPECT_EQ(served_type(table, address), "text/javascript") << page << " loads " << address;
                if (element.find("type=\"module\"") != std::string::npos ||
                    element.find("modulepreload") != std::string::npos) {
                    modules.insert(address);
                }
            }
            ++loads;
        }
        EXPECT_GT(loads, 0u) << page;
    }
    ASSERT_FALSE(modules.empty());

    // Static and literal dynamic imports, as the bundler writes them and as the shared scripts do.
    const std::regex import_of(R"re((?:\bfrom|\bimport)\s*\(?\s*["'](\.{0,2}/[^"']+\.js)["'])re");
    std::vector<std::string> pending(modules.begin(), modules.end());
    while (!pending.empty()) {
        const std::string module = pending.back();
        pending.pop_back();
        const std::string code = stored_text(table, module);
        ASSERT_FALSE(code.empty()) << module;
        const std::string folder = module.substr(0, module.rfind('/') + 1);
        for (std::sregex_iterator it(code.begin(), code.end(), import_of), end; it != end; ++it) {
            const std::string spec = (*it)[1];
            const std::string address =
                spec.front() == '/' ? spec : fs::path(folder + spec).lexically_normal().generic_string();
            EXPECT_EQ(served_type(table, address), "text/javascript") << module << " imports " << spec;
            if (modules.insert(address).second) pending.push_back(address);
        }
    }
    // The shared page scripts are among what the pages' modules import.
    for (const char* shared : {"/i18n.js", "/editor-shapes.js", "/zoom-pan.js"}) {
        EXPECT_TRUE(modules.count(shared)) << shared;
    }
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
