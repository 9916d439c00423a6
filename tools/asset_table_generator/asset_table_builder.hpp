#pragma once
// Builds the embedded asset table from the built pages: reads the files, prepares the HTML pages
// (nonce placeholders in inline styles), computes the script hash sources, finds a perfect hash
// for the keys, compresses every file with Brotli and writes the table as C++ source.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table_format.hpp"

namespace nimbrel::asset_tool {

struct BuildError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One file of the front-end folder: its key ("/" + path below the folder) and its bytes.
struct SourceFile {
    std::string key;
    std::string bytes;
};

// Every regular file below the folder, sorted by key. Throws BuildError.
std::vector<SourceFile> read_front_end_folder(const std::filesystem::path& folder);

// An HTML page as it goes into the table, and the exact text of each inline script element.
struct PreparedPage {
    std::string html;                         // with a nonce placeholder in every inline style's tag
    std::vector<std::string> inline_scripts;  // in document order
    std::size_t placeholders = 0;
};
// Throws BuildError for markup the table cannot serve safely (an unclosed script or style
// element, an inline style that already names a nonce).
PreparedPage prepare_page(std::string_view html);

// "'sha256-<Base64 of SHA-256(text)>'".
std::string sha256_source(std::string_view text);
// Every CR LF pair as a single LF.
std::string crlf_to_lf(std::string_view text);

struct StoredAsset {
    std::string key;
    std::string content;     // the file as served (pages with their placeholders)
    std::string compressed;  // one Brotli stream of content
};

struct StoredPageHashes {
    std::string key;
    std::vector<std::string> sources;
};

struct BuiltTable {
    std::uint64_t hash_key = 0;
    std::vector<config::Displacement> displacements;
    std::vector<StoredAsset> slots;  // slot order
    std::vector<std::string> global_script_hashes;
    std::vector<config::Displacement> page_displacements;
    std::vector<StoredPageHashes> page_slots;  // slot order
};

struct BuildOptions {
    int brotli_quality = 11;
    // The hash keys tried are drawn from a generator with this seed, so a build is reproducible.
    std::uint64_t seed = 0x6e696d6272656c31ULL;
};

// The key count over the bucket size of five, rounded up: the number of displacement pairs.
std::size_t displacement_count(std::size_t keys);

// Finds displacements that put every key in its own slot with this hash key; false when none do.
bool find_displacements(std::uint64_t hash_key, const std::vector<std::string>& keys,
                        std::vector<config::Displacement>& displacements, std::vector<std::size_t>& slot_of_key);

BuiltTable build_table(const std::vector<SourceFile>& files, const BuildOptions& options = {});

// The C++ source that defines config::embedded_asset_table() over the built table.
std::string emit_cpp_source(const BuiltTable& table);

}  // namespace nimbrel::asset_tool
