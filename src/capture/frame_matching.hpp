#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "capture/frame_stitching.hpp"
#include "capture/frame_tiles.hpp"

// The row and tile matching the stitcher's two files share: frame_stitching.cpp measures frames
// against each other, frame_placement.cpp places each new frame on the canvas.
namespace nimbrel::capture::matching {

// The most offsets a placement search checks tile by tile.
inline constexpr std::size_t kCandidates = 8;

std::size_t row_bytes(std::uint32_t width);
// Row r of a buffer of rows of `width` pixels; empty when it lies outside the bytes.
std::span<const std::uint8_t> row_of(std::span<const std::uint8_t> bytes, std::uint32_t width, std::int64_t r);
std::span<const std::uint8_t> frame_row(const CapturedFrame& f, std::int64_t r);
int absdiff(std::uint8_t a, std::uint8_t b);

// Offsets into the tiles of a frame for a signed shift d: frame row r shows prev row r + d.
struct ShiftRows {
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::int64_t count() const { return std::max<std::int64_t>(end - first, 0); }
};

// Frame row r shows prev row r + d on the given rows: tiles that identify a position agree, and
// more than half of the pixels do.
bool shift_proven(std::span<const std::uint8_t> prev_px, const FrameTiles& pt, std::span<const std::uint8_t> frame_px,
                  const FrameTiles& ft, std::int64_t d, const ShiftRows& rows, const ColumnMask* mask,
                  bool still_allowed, double* score = nullptr);

// find_overlap with the frames' tiles at hand.
std::optional<std::int64_t> measure_shift(const CapturedFrame& prev, const FrameTiles& pt, const CapturedFrame& frame,
                                          const FrameTiles& ft, ScrollDirection direction, std::uint32_t header_rows,
                                          std::uint32_t footer_rows, const ColumnMask* mask, bool log_miss = true);

// search_overlap with the frames' tiles at hand: one orientation, an overlap range.
std::optional<OverlapMatch> search_overlap_tiles(const CapturedFrame& prev, const FrameTiles& pt,
                                                 const CapturedFrame& frame, const FrameTiles& ft,
                                                 std::uint32_t prev_height, std::int64_t min_overlap,
                                                 std::int64_t max_overlap, std::uint32_t header_rows,
                                                 std::uint32_t footer_rows, bool down, const ColumnMask* mask);

}  // namespace nimbrel::capture::matching
