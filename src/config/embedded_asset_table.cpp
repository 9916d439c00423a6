#include "config/embedded_asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace nimbrel::config {
namespace {

constexpr std::size_t kPiece = 4096;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(compressed.size());
    std::uint8_t piece[kPiece];
    std::size_t offset = 0;
    // The input goes in at most kPiece bytes at a time; the output comes out kPiece bytes at a time.
    for (;;) {
        const std::size_t chunk = std::min(kPiece, compressed.size() - offset);
        std::size_t avail_in = chunk;
        const std::uint8_t* next_in = compressed.data() + offset;
        BrotliDecoderResult result;
        do {
            std::size_t avail_out = kPiece;
            std::uint8_t* next_out = piece;
            result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
            out.insert(out.end(), piece, next_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        offset += chunk - avail_in;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean the value is not one stream.
            if (offset != compressed.size()) return std::nullopt;
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        // Needs more input.
        if (offset >= compressed.size()) return std::nullopt;
    }
}

std::optional<std::size_t> EmbeddedAssetTable::slot_of(std::string_view key) const {
    if (entries_.empty() || displacements_.empty()) return std::nullopt;
    return phf_slot(hash_key_, displacements_, entries_.size(), key);
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::lookup(std::string_view key) const {
    auto slot = slot_of(key);
    if (!slot) return std::nullopt;
    const AssetEntry& entry = entries_[*slot];
    if (entry.key.size() != key.size() || entry.key != key) return std::nullopt;
    return brotli_decompress(entry.value);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> EmbeddedAssetTable::listing() const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> all;
    all.reserve(entries_.size());
    for (const auto& e : entries_) all.emplace_back(e.key, e.value);
    return all;
}

std::vector<std::string> EmbeddedAssetTable::script_hashes(std::string_view page_key) const {
    std::vector<std::string> sources(global_hashes_.begin(), global_hashes_.end());
    if (page_entries_.empty() || page_displacements_.empty()) return sources;
    const auto& entry = page_entries_[phf_slot(hash_key_, page_displacements_, page_entries_.size(), page_key)];
    if (entry.key == page_key) sources.insert(sources.end(), entry.sources.begin(), entry.sources.end());
    return sources;
}

}  // namespace nimbrel::config
