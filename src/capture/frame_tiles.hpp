#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace nimbrel::capture {

// A frame cut into tiles one row high and about 32 pixels wide, each with an exact hash of its
// pixels. Comparing tiles instead of whole rows lets a blinking caret, a moving scroll bar or a
// still sidebar spoil only their own tiles; comparing every pixel (not samples) tells apart the
// lines of a terminal, which differ in a digit or two.
struct FrameTiles {
    struct Entry {
        std::uint64_t hash = 0;
        std::uint32_t row = 0;
    };

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t columns = 0;
    // Made with a column mask: only the mask's columns were hashed.
    bool masked = false;
    // Set by the owner: which frame the tiles were made from.
    std::uint64_t identity = 0;
    // Tile column t covers the pixels [edges[t], edges[t + 1]); pixels[t] of them count.
    std::vector<std::uint32_t> edges;
    std::vector<std::uint32_t> pixels;
    // Row-major, height x columns. 0 marks a flat tile (one colour), which proves nothing.
    std::vector<std::uint64_t> hash;
    // For textured tiles: how many tiles of the same column share the tile's hash, and how many
    // rows lie between the first and the last of them (both saturating).
    std::vector<std::uint16_t> repeats;
    std::vector<std::uint16_t> spans;
    // Per column, its textured tiles sorted by hash: the entries [column_start[t], column_start[t + 1]).
    std::vector<std::uint32_t> column_start;
    std::vector<Entry> sorted;

    std::uint64_t at(std::uint32_t row, std::uint32_t column) const {
        return hash[static_cast<std::size_t>(row) * columns + column];
    }
    std::uint16_t repeats_at(std::uint32_t row, std::uint32_t column) const {
        return repeats[static_cast<std::size_t>(row) * columns + column];
    }
    std::uint16_t span_at(std::uint32_t row, std::uint32_t column) const {
        return spans[static_cast<std::size_t>(row) * columns + column];
    }
    // The rows of one column whose tile has this hash.
    std::span<const Entry> rows_with(std::uint32_t column, std::uint64_t h) const;
};

inline constexpr std::uint32_t kTileWidth = 32;

// RGBA rows, top row first, no padding; alpha never counts. With a mask (one byte per column),
// only columns whose byte is not 0 are hashed.
FrameTiles make_frame_tiles(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                            const std::vector<std::uint8_t>* mask);

}  // namespace nimbrel::capture
