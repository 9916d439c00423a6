#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::capture {

// One grab of the scroll-capture rectangle: RGBA rows, top row first, no padding.
struct CapturedFrame {
    std::vector<std::uint8_t> data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Down: the content moves up on the screen (new rows appear at the frame's bottom); Up: the
// opposite. A signed shift between two frames is positive when scrolling Down.
enum class ScrollDirection : std::uint8_t { Unknown = 0, Down = 1, Up = 2 };
std::string_view direction_name(ScrollDirection d);        // "Unknown", "Down", "Up"
std::string_view direction_wire_name(ScrollDirection d);   // "unknown", "down", "up"

// What one stitching step did: the canvas took the frame; the canvas reached its row limit; the
// frame was placed without a measured overlap (the user scrolled faster than the grabs).
struct AppendOutcome {
    bool appended = false;
    bool canvas_full = false;
    bool gap = false;

    bool operator==(const AppendOutcome&) const = default;
};

// The canvas stops the session once it holds this many rows (about 250 MB at 1920 pixels wide).
inline constexpr std::uint32_t kMaxCanvasRows = 32000;

using ColumnMask = std::vector<std::uint8_t>;

struct FrameTiles;

// The stitching state of one session: the tall canvas and what is needed to place the next frame.
// Plain data; its owner serialises access.
struct Stitcher {
    std::optional<std::int64_t> last_shift;  // prev_frame relative to anchor
    std::optional<std::uint64_t> relocalized_hash;
    std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> sticky_samples;
    std::optional<std::vector<std::uint8_t>> canvas;
    std::uint32_t canvas_width = 0;
    std::uint32_t canvas_height = 0;
    std::optional<CapturedFrame> prev_frame;
    std::optional<ColumnMask> column_mask;
    std::optional<CapturedFrame> first_frame;
    std::optional<CapturedFrame> anchor;
    std::uint32_t frame_count = 0;
    std::uint32_t total_height = 0;
    std::uint32_t width = 0;
    std::uint32_t header_rows = 0;
    std::uint32_t footer_rows = 0;
    std::uint32_t miss_count = 0;
    ScrollDirection direction = ScrollDirection::Unknown;
    // The tile hashes of anchor and prev_frame (frame_tiles.hpp), kept so that each frame is
    // hashed once; absent until needed, and dropped whenever the frame they stand for changes.
    std::shared_ptr<const FrameTiles> anchor_tiles;
    std::shared_ptr<const FrameTiles> prev_tiles;
};

// Change detector over a whole frame: the R, G, B of every 64th pixel folded as h * 31 + v.
std::uint64_t frame_sparse_hash(std::span<const std::uint8_t> bytes);
// The R, G, B of every pixel of RGBA bytes: what the capture task compares grabs by. Every 64th
// pixel is not enough: a terminal scrolled by whole lines can leave each of them as it was.
std::uint64_t frame_hash(std::span<const std::uint8_t> bytes);
// FNV-1a over the R, G, B of every 4th pixel of one row.
std::uint64_t row_hash(std::span<const std::uint8_t> row);
// Mean of dR² + dG² + dB² over every 4th pixel; the largest double for rows of different
// lengths or under one pixel.
double row_mean_squared_diff(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
// Fraction of every 4th pixel (within the mask) whose channels differ by at most tolerance; no
// value when neither row has enough texture to prove anything.
std::optional<double> compare_rows(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, int tolerance,
                                   const ColumnMask* mask);

// How well the last `overlap` rows of one frame match the first `overlap` rows of the other
// (prev above frame when down), between the sticky bands; 0..1.
double overlap_score(const CapturedFrame& prev, const CapturedFrame& frame, std::uint32_t prev_height,
                     std::int64_t overlap, bool down, std::uint32_t header_rows, std::uint32_t footer_rows,
                     const ColumnMask* mask);

struct OverlapMatch {
    std::uint32_t overlap = 0;
    double score = 0;
};
// The best overlap of one orientation within [min_overlap, max_overlap] (at least
// max(20, header_rows + footer_rows + 20) rows). Candidates come from tiles (frame_tiles.hpp) that
// would be equal; one is taken when the tiles that identify a position agree and more than half
// of the compared pixels are equal within 10 per channel (the score). Equal scores keep the
// larger overlap.
std::optional<OverlapMatch> search_overlap(const CapturedFrame& prev, const CapturedFrame& frame,
                                           std::uint32_t prev_height, std::int64_t min_overlap,
                                           std::int64_t max_overlap, std::uint32_t header_rows,
                                           std::uint32_t footer_rows, bool down, const ColumnMask* mask);

// The signed shift of frame relative to prev, searched in both orientations (the direction's
// orientation wins equal scores); 0 for frames of equal pixels.
std::optional<std::int64_t> find_overlap(const CapturedFrame& prev, const CapturedFrame& frame, ScrollDirection direction,
                                         std::uint32_t header_rows, std::uint32_t footer_rows, const ColumnMask* mask);

// A frame whose sparse hash differs from the previous grab's.
AppendOutcome process_frame(Stitcher& s, const CapturedFrame& frame);
// A frame equal to the previous grab: once per still picture after a lost measurement it is
// located in the canvas. No value when nothing was tried.
std::optional<AppendOutcome> process_unchanged_frame(Stitcher& s, const CapturedFrame& frame, std::uint64_t hash);
AppendOutcome append_frame(Stitcher& s, const CapturedFrame& frame, std::uint32_t overlap, ScrollDirection direction,
                           bool gap);
// Places the frame anywhere in the canvas through per-row hashes, each placement proven tile by
// tile; appends it whole, reporting a gap, when it cannot.
AppendOutcome relocalize_frame(Stitcher& s, const CapturedFrame& frame, bool gap);

}  // namespace nimbrel::capture
