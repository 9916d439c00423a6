#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/asset_table_format.hpp"

namespace nimbrel::config {

// One slot of the table: the path key ("/index.html") and the file as one Brotli stream.
struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> value;
};

// One slot of the page-hash map: a page key and the hash sources of its inline scripts.
struct PageHashEntry {
    std::string_view key;
    std::span<const std::string_view> sources;
};

// The pages, scripts, style sheets, locale documents and images the windows show, compiled into
// the program. A read-only perfect-hash map from path key to compressed file, plus the script
// hashes that travel with the pages. The generator in tools/asset_table_generator fills it at
// build time; the object only holds views of that constant data.
class EmbeddedAssetTable {
public:
    EmbeddedAssetTable(std::uint64_t hash_key, std::span<const Displacement> displacements,
                       std::span<const AssetEntry> entries, std::span<const std::string_view> global_script_hashes,
                       std::span<const Displacement> page_displacements,
                       std::span<const PageHashEntry> page_entries) noexcept
        : hash_key_(hash_key),
          displacements_(displacements),
          entries_(entries),
          global_hashes_(global_script_hashes),
          page_displacements_(page_displacements),
          page_entries_(page_entries) {}

    // The file's bytes, decompressed into a new buffer; nothing for a key that is not in the table
    // (keys are exact: case and the leading "/" count) or a value that does not decompress to its end.
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;

    // Every (key, stored bytes) pair in slot order, not decompressed.
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> listing() const;

    // The global script hash sources followed by the page's own; the global ones alone for a
    // key without an entry.
    std::vector<std::string> script_hashes(std::string_view page_key) const;

    // The slot the key hashes to, whether or not the key is stored there; nothing for an empty table.
    std::optional<std::size_t> slot_of(std::string_view key) const;

    std::size_t size() const { return entries_.size(); }
    std::uint64_t hash_key() const { return hash_key_; }
    std::span<const Displacement> displacements() const { return displacements_; }
    std::span<const std::string_view> global_script_hashes() const { return global_hashes_; }
    std::span<const Displacement> page_displacements() const { return page_displacements_; }
    std::span<const PageHashEntry> page_entries() const { return page_entries_; }

private:
    std::uint64_t hash_key_;
    std::span<const Displacement> displacements_;
    std::span<const AssetEntry> entries_;
    std::span<const std::string_view> global_hashes_;
    std::span<const Displacement> page_displacements_;
    std::span<const PageHashEntry> page_entries_;
};

// Decompresses one Brotli stream; nothing when it is malformed or ends early.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

// The table generated from the built pages of this program (defined in the generated source).
const EmbeddedAssetTable& embedded_asset_table();

}  // namespace nimbrel::config
