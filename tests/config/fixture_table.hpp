#pragma once
// An EmbeddedAssetTable over a table built in memory by the generator's library, for tests that
// need pages the real build does not have yet.
#include <memory>
#include <vector>

#include "asset_table_builder.hpp"
#include "config/embedded_asset_table.hpp"

namespace nimbrel::test {

class FixtureTable {
public:
    explicit FixtureTable(const std::vector<asset_tool::SourceFile>& files, asset_tool::BuildOptions options = {})
        : built_(asset_tool::build_table(files, options)) {
        for (auto& s : built_.slots) {
            entries_.push_back(config::AssetEntry{
                s.key, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.compressed.data()),
                                                     s.compressed.size())});
        }
        for (auto& h : built_.global_script_hashes) globals_.push_back(h);
        page_sources_.resize(built_.page_slots.size());
        for (std::size_t i = 0; i < built_.page_slots.size(); ++i) {
            for (auto& s : built_.page_slots[i].sources) page_sources_[i].push_back(s);
        }
        for (std::size_t i = 0; i < built_.page_slots.size(); ++i) {
            pages_.push_back(config::PageHashEntry{built_.page_slots[i].key, page_sources_[i]});
        }
        table_ = std::make_unique<config::EmbeddedAssetTable>(built_.hash_key, built_.displacements, entries_, globals_,
                                                              built_.page_displacements, pages_);
    }

    const config::EmbeddedAssetTable& table() const { return *table_; }
    asset_tool::BuiltTable& built() { return built_; }

    // Rebuilds the view after the built table was changed by a test.
    void refresh_entries() {
        for (std::size_t i = 0; i < built_.slots.size(); ++i) {
            auto& s = built_.slots[i].compressed;
            entries_[i].value =
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        }
    }

private:
    asset_tool::BuiltTable built_;
    std::vector<config::AssetEntry> entries_;
    std::vector<std::string_view> globals_;
    std::vector<std::vector<std::string_view>> page_sources_;
    std::vector<config::PageHashEntry> pages_;
    std::unique_ptr<config::EmbeddedAssetTable> table_;
};

}  // namespace nimbrel::test
