#include "capture/frame_stitching.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "capture/frame_matching.hpp"
#include "capture/frame_tiles.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {

namespace matching {

std::size_t row_bytes(std::uint32_t width) { return static_cast<std::size_t>(width) * 4; }

std::span<const std::uint8_t> row_of(std::span<const std::uint8_t> bytes, std::uint32_t width, std::int64_t r) {
    std::size_t rb = row_bytes(width);
    if (r < 0 || rb == 0) return {};
    auto start = static_cast<std::size_t>(r) * rb;
    if (start / rb != static_cast<std::size_t>(r) || start + rb > bytes.size()) return {};
    return bytes.subspan(start, rb);
}

std::span<const std::uint8_t> frame_row(const CapturedFrame& f, std::int64_t r) { return row_of(f.data, f.width, r); }

int absdiff(std::uint8_t a, std::uint8_t b) { return a > b ? a - b : b - a; }

}  // namespace matching

namespace {

using matching::absdiff;
using matching::frame_row;
using matching::kCandidates;
using matching::row_bytes;
using matching::row_of;
using matching::ShiftRows;
using matching::shift_proven;

constexpr std::string_view kLog = "nimbrel_lib::scroll_capture";
// Below this many rows a hypothesis has too little to compare.
constexpr std::int64_t kMinOverlapRows = 20;

// The row pair of an overlap hypothesis at row r inside the overlap; empty spans when outside.
std::pair<std::span<const std::uint8_t>, std::span<const std::uint8_t>> overlap_pair(
    const CapturedFrame& prev, const CapturedFrame& frame, std::uint32_t prev_height, std::int64_t overlap, bool down,
    std::int64_t r) {
    if (r >= overlap) return {};
    if (down) {
        std::int64_t pr = static_cast<std::int64_t>(prev_height) - overlap + r;
        if (pr < 0 || pr >= static_cast<std::int64_t>(prev.height) || r >= static_cast<std::int64_t>(frame.height)) return {};
        return {frame_row(prev, pr), frame_row(frame, r)};
    }
    std::int64_t fr = static_cast<std::int64_t>(frame.height) - overlap + r;
    if (fr < 0 || r >= static_cast<std::int64_t>(prev.height) || fr >= static_cast<std::int64_t>(frame.height)) return {};
    return {frame_row(prev, r), frame_row(frame, fr)};
}

std::uint32_t sat_u32(std::int64_t v) {
    if (v < 0) return 0;
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

}  // namespace

std::string_view direction_name(ScrollDirection d) {
    switch (d) {
        case ScrollDirection::Down: return "Down";
        case ScrollDirection::Up: return "Up";
        case ScrollDirection::Unknown: break;
    }
    return "Unknown";
}

std::string_view direction_wire_name(ScrollDirection d) {
    switch (d) {
        case ScrollDirection::Down: return "down";
        case ScrollDirection::Up: return "up";
        case ScrollDirection::Unknown: break;
    }
    return "unknown";
}

std::uint64_t frame_sparse_hash(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0;
    for (std::size_t o = 0; o + 3 < bytes.size(); o += 256) {
        std::uint64_t v = bytes[o] | (static_cast<std::uint64_t>(bytes[o + 1]) << 8) |
                          (static_cast<std::uint64_t>(bytes[o + 2]) << 16);
        h = h * 31 + v;
    }
    return h;
}

std::uint64_t frame_hash(std::span<const std::uint8_t> bytes) {
    // Four lanes of two pixels each, so that the multiplications do not wait for one another.
    constexpr std::uint64_t kRgb = 0x00FFFFFF00FFFFFFULL;
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    auto mix = [](std::uint64_t h, std::uint64_t v) {
        h = (h ^ v) * kMul;
        return (h << 31) | (h >> 33);
    };
    std::uint64_t lane[4] = {1, 2, 3, 4};
    std::size_t o = 0;
    for (; o + 32 <= bytes.size(); o += 32) {
        for (int k = 0; k < 4; ++k) {
            std::uint64_t v = 0;
            std::memcpy(&v, bytes.data() + o + 8 * k, 8);
            lane[k] = mix(lane[k], v & kRgb);
        }
    }
    std::uint64_t h = mix(mix(lane[0], lane[1]), mix(lane[2], lane[3]));
    for (; o < bytes.size(); ++o) {
        if (o % 4 != 3) h = mix(h, bytes[o]);
    }
    return mix(h, bytes.size());
}

std::uint64_t row_hash(std::span<const std::uint8_t> row) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t o = 0; o + 2 < row.size(); o += 16) {
        std::uint64_t v = row[o] | (static_cast<std::uint64_t>(row[o + 1]) << 8) |
                          (static_cast<std::uint64_t>(row[o + 2]) << 16);
        h = (h ^ v) * 0x100000001b3ULL;
    }
    return h;
}

double row_mean_squared_diff(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size() || a.size() < 4) return std::numeric_limits<double>::max();
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t o = 0; o + 4 <= a.size(); o += 16) {
        double dr = static_cast<double>(a[o]) - b[o];
        double dg = static_cast<double>(a[o + 1]) - b[o + 1];
        double db = static_cast<double>(a[o + 2]) - b[o + 2];
        sum += dr * dr + dg * dg + db * db;
        ++n;
    }
    return sum / static_cast<double>(n);
}

std::optional<double> compare_rows(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, int tolerance,
                                   const ColumnMask* mask) {
    if (a.size() != b.size() || a.size() < 3) return std::nullopt;
    std::size_t n = 0, matches = 0, edges_a = 0, edges_b = 0;
    bool have_ref = false;
    std::uint8_t ref_a[3] = {}, ref_b[3] = {};
    for (std::size_t x = 0; x * 4 + 2 < a.size(); x += 4) {
        if (mask != nullptr && (x >= mask->size() || (*mask)[x] == 0)) continue;
        std::size_t o = x * 4;
        ++n;
        if (absdiff(a[o], b[o]) <= tolerance && absdiff(a[o + 1], b[o + 1]) <= tolerance &&
            absdiff(a[o + 2], b[o + 2]) <= tolerance) {
            ++matches;
        }
        if (!have_ref) {
            have_ref = true;
            std::copy_n(&a[o], 3, ref_a);
            std::copy_n(&b[o], 3, ref_b);
            continue;
        }
        if (absdiff(a[o], ref_a[0]) + absdiff(a[o + 1], ref_a[1]) + absdiff(a[o + 2], ref_a[2]) > 60) ++edges_a;
        if (absdiff(b[o], ref_b[0]) + absdiff(b[o + 1], ref_b[1]) + absdiff(b[o + 2], ref_b[2]) > 60) ++edges_b;
    }
    if (n == 0) return std::nullopt;
    std::size_t threshold = std::max<std::size_t>(2, n / 10);
    if (edges_a < threshold && edges_b < threshold) return std::nullopt;
    return static_cast<double>(matches) / static_cast<double>(n);
}

double overlap_score(const CapturedFrame& prev, const CapturedFrame& frame, std::uint32_t prev_height,
                     std::int64_t overlap, bool down, std::uint32_t header_rows, std::uint32_t footer_rows,
                     const ColumnMask* mask) {
    std::int64_t end = std::max<std::int64_t>(overlap - footer_rows, 0);
    if (end < 5 || end <= header_rows) return 0.0;
    std::int64_t span = end - header_rows;
    std::int64_t n = std::min<std::int64_t>(span, 50);
    double sum = 0;
    int present = 0;
    for (std::int64_t s = 0; s < n; ++s) {
        std::int64_t r = header_rows + span * s / n;
        auto [pa, pb] = overlap_pair(prev, frame, prev_height, overlap, down, r);
        if (pa.empty() || pb.empty()) continue;
        if (auto f = compare_rows(pa, pb, 10, mask)) {
            sum += *f;
            ++present;
        }
    }
    return present < 3 ? 0.0 : sum / present;
}

namespace {

// The frame rows a shift compares: both rows lie between the sticky bands of their frames.
ShiftRows shift_rows(std::int64_t d, std::int64_t prev_height, std::int64_t frame_height, std::uint32_t header,
                     std::uint32_t footer) {
    return {std::max<std::int64_t>(header, std::int64_t{header} - d),
            std::min<std::int64_t>(frame_height - footer, prev_height - footer - d)};
}

bool near_pixel(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t o) {
    return absdiff(a[o], b[o]) <= 10 && absdiff(a[o + 1], b[o + 1]) <= 10 && absdiff(a[o + 2], b[o + 2]) <= 10;
}

// A frame tile that differs at shift d but shows, pixel for pixel, either the shifted content or
// what the previous frame showed at the same place: part of a sidebar, a toolbar or a gutter
// beside the scrolled content, which the column mask leaves out only from the 15th frame on.
bool still_beside_scroll(std::span<const std::uint8_t> prev_px, const FrameTiles& pt,
                         std::span<const std::uint8_t> frame_px, const FrameTiles& ft, std::int64_t d, std::int64_t r,
                         std::uint32_t c, const ColumnMask* mask) {
    if (r >= pt.height) return false;
    if (pt.at(static_cast<std::uint32_t>(r), c) == ft.at(static_cast<std::uint32_t>(r), c)) return true;
    auto moved = row_of(prev_px, ft.width, r + d);
    auto same = row_of(prev_px, ft.width, r);
    auto now = row_of(frame_px, ft.width, r);
    if (moved.empty() || same.empty() || now.empty()) return false;
    for (std::uint32_t x = ft.edges[c]; x < ft.edges[c + 1]; ++x) {
        if (mask != nullptr && (x >= mask->size() || (*mask)[x] == 0)) continue;
        std::size_t o = std::size_t{x} * 4;
        if (!near_pixel(now, moved, o) && !near_pixel(now, same, o)) return false;
    }
    return true;
}

// A tile whose content recurs in its column only within a few rows (a glyph's upright stroke)
// identifies a position; one that recurs further away (the same word on another line, a rule, a
// blank line) does not.
constexpr std::uint16_t kIdentifyingSpan = 12;

// Tile counts of one shift: tile pairs with texture on either side, those equal, and the frame
// tiles that identify a position, with those among them that agree: equal at the shift, or (with
// `still_allowed`, the previous frame being the same view) still beside the scroll.
struct TileEvidence {
    std::uint64_t compared = 0;
    std::uint64_t matched = 0;
    std::uint64_t identifying = 0;
    std::uint64_t agreeing = 0;
    std::uint64_t pixels = 0;
};

TileEvidence tile_evidence(std::span<const std::uint8_t> prev_px, const FrameTiles& prev,
                           std::span<const std::uint8_t> frame_px, const FrameTiles& frame, std::int64_t d,
                           const ShiftRows& rows, const ColumnMask* mask, bool still_allowed) {
    TileEvidence e;
    for (std::int64_t r = rows.first; r < rows.end; ++r) {
        auto pr = static_cast<std::uint32_t>(r + d);
        auto fr = static_cast<std::uint32_t>(r);
        for (std::uint32_t c = 0; c < frame.columns; ++c) {
            std::uint64_t a = prev.at(pr, c);
            std::uint64_t b = frame.at(fr, c);
            if (a == 0 && b == 0) continue;
            bool equal = a == b;
            ++e.compared;
            e.matched += equal;
            e.pixels += frame.pixels[c];
            if (b != 0 && frame.span_at(fr, c) < kIdentifyingSpan) {
                ++e.identifying;
                bool agrees = equal || (still_allowed && d != 0 &&
                                        still_beside_scroll(prev_px, prev, frame_px, frame, d, r, c, mask));
                e.agreeing += agrees;
            }
        }
    }
    return e;
}

// A shift is only believed when nearly all tiles that identify a position agree with it. Content
// that repeats at line pitch (a terminal's lines, a table's rows) matches at every whole-line
// shift but for its numbers, and a jump of ten lines leaves even half of the digits in place.
bool position_proven(const TileEvidence& e) { return e.agreeing >= 3 && e.agreeing * 4 >= e.identifying * 3; }

// The share of pixels (of the compared tiles) equal within 10 per channel; 0 as soon as more than
// half cannot be, which is all a rejected shift needs. prev_px and frame_px hold the tiles' rows.
double pixel_score(std::span<const std::uint8_t> prev_px, const FrameTiles& pt, std::span<const std::uint8_t> frame_px,
                   const FrameTiles& ft, std::int64_t d, const ShiftRows& rows, std::uint64_t total,
                   const ColumnMask* mask) {
    if (total == 0) return 0.0;
    std::uint64_t matched = 0, missed = 0;
    for (std::int64_t r = rows.first; r < rows.end; ++r) {
        auto pa = row_of(prev_px, ft.width, r + d);
        auto pb = row_of(frame_px, ft.width, r);
        if (pa.empty() || pb.empty()) continue;
        for (std::uint32_t c = 0; c < ft.columns; ++c) {
            std::uint64_t a = pt.at(static_cast<std::uint32_t>(r + d), c);
            std::uint64_t b = ft.at(static_cast<std::uint32_t>(r), c);
            if (a == 0 && b == 0) continue;
            if (a == b) {
                matched += ft.pixels[c];
                continue;
            }
            for (std::uint32_t x = ft.edges[c]; x < ft.edges[c + 1]; ++x) {
                if (mask != nullptr && (x >= mask->size() || (*mask)[x] == 0)) continue;
                std::size_t o = std::size_t{x} * 4;
                if (absdiff(pa[o], pb[o]) <= 10 && absdiff(pa[o + 1], pb[o + 1]) <= 10 &&
                    absdiff(pa[o + 2], pb[o + 2]) <= 10) {
                    ++matched;
                } else {
                    ++missed;
                }
            }
            if (missed * 2 > total) return 0.0;
        }
    }
    return static_cast<double>(matched) / static_cast<double>(total);
}

constexpr std::uint16_t kMaxVotingRepeats = 8;
constexpr std::int64_t kMinVotes = 3;
constexpr std::int64_t kVotingRows = 270;

struct ShiftMatch {
    std::int64_t shift = 0;
    double score = 0;
};

// The shift of frame against prev within [min_shift, max_shift]. Tiles vote for the shifts that
// would make them equal; the shifts with most votes per compared row are checked tile by tile
// and pixel by pixel. Between equal scores the preferred orientation wins, then the smaller shift
// (the larger overlap).
std::optional<ShiftMatch> search_shift(const CapturedFrame& prev, const FrameTiles& pt, const CapturedFrame& frame,
                                       const FrameTiles& ft, std::int64_t min_shift, std::int64_t max_shift,
                                       bool prefer_down, std::uint32_t header, std::uint32_t footer,
                                       const ColumnMask* mask) {
    if (min_shift > max_shift || pt.columns != ft.columns || pt.columns == 0) return std::nullopt;
    const std::int64_t hp = prev.height;
    const std::int64_t hf = frame.height;
    std::vector<std::int32_t> votes(static_cast<std::size_t>(max_shift - min_shift + 1), 0);
    // A few hundred rows find the candidates; each candidate is then checked on every row.
    const std::int64_t vote_step = std::max<std::int64_t>(1, hf / kVotingRows);
    for (std::int64_t r = header; r < hf - std::int64_t{footer}; r += vote_step) {
        auto fr = static_cast<std::uint32_t>(r);
        for (std::uint32_t c = 0; c < ft.columns; ++c) {
            std::uint64_t b = ft.at(fr, c);
            if (b == 0 || ft.repeats_at(fr, c) > kMaxVotingRepeats) continue;
            auto same = pt.rows_with(c, b);
            if (same.empty() || same.size() > kMaxVotingRepeats) continue;
            for (const auto& e : same) {
                std::int64_t p = e.row;
                if (p < header || p >= hp - std::int64_t{footer}) continue;
                std::int64_t d = p - r;
                if (d >= min_shift && d <= max_shift) ++votes[static_cast<std::size_t>(d - min_shift)];
            }
        }
    }

    struct Candidate {
        double rank = 0;
        std::int64_t shift = 0;
    };
    std::vector<Candidate> candidates;
    for (std::int64_t d = min_shift; d <= max_shift; ++d) {
        std::int64_t v = votes[static_cast<std::size_t>(d - min_shift)];
        if (v < kMinVotes) continue;
        auto rows = shift_rows(d, hp, hf, header, footer);
        if (rows.count() <= 0) continue;
        candidates.push_back({static_cast<double>(v) / static_cast<double>(rows.count()), d});
    }
    auto by_rank = [](const Candidate& a, const Candidate& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        return std::abs(a.shift) < std::abs(b.shift);
    };
    std::size_t keep = std::min(candidates.size(), kCandidates);
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep), candidates.end(),
                      by_rank);
    candidates.resize(keep);

    std::optional<ShiftMatch> best;
    auto better = [&](const ShiftMatch& m) {
        if (!best || m.score != best->score) return !best || m.score > best->score;
        bool m_preferred = m.shift == 0 || (m.shift > 0) == prefer_down;
        bool b_preferred = best->shift == 0 || (best->shift > 0) == prefer_down;
        if (m_preferred != b_preferred) return m_preferred;
        return std::abs(m.shift) < std::abs(best->shift);
    };
    for (const auto& c : candidates) {
        double score = 0;
        if (!shift_proven(prev.data, pt, frame.data, ft, c.shift, shift_rows(c.shift, hp, hf, header, footer), mask,
                          true, &score)) {
            continue;
        }
        ShiftMatch m{c.shift, score};
        if (better(m)) best = m;
    }
    return best;
}

// The overlap hypotheses of a frame height as signed shifts: at least max(20, header + footer + 20)
// rows overlap.
std::optional<std::pair<std::int64_t, std::int64_t>> shift_limits(std::int64_t h, std::uint32_t header,
                                                                  std::uint32_t footer) {
    std::int64_t low = std::max<std::int64_t>(kMinOverlapRows, std::int64_t{header} + footer + kMinOverlapRows);
    if (low > h) return std::nullopt;
    return std::pair{-(h - low), h - low};
}

void log_overlap_miss(const CapturedFrame& prev, const CapturedFrame& frame, std::uint32_t header_rows,
                      std::uint32_t footer_rows, const ColumnMask* mask) {
    std::int64_t h = frame.height;
    std::string probes;
    auto limit = static_cast<std::int64_t>(static_cast<double>(h) * 0.95);
    for (std::int64_t p : {h * 95 / 100, h * 90 / 100, h * 80 / 100, h / 2}) {
        if (p < kMinOverlapRows || p > limit) continue;
        probes += fmt::format(" {}:{:.3f}", p,
                              overlap_score(prev, frame, frame.height, p, true, header_rows, footer_rows, mask));
    }
    framework::log::info(kLog, fmt::format("[ScrollCapture] overlap MISS: h={} sticky=({},{}) scores:{}", h, header_rows,
                                footer_rows, probes));
}

}  // namespace

namespace matching {

bool shift_proven(std::span<const std::uint8_t> prev_px, const FrameTiles& pt, std::span<const std::uint8_t> frame_px,
                  const FrameTiles& ft, std::int64_t d, const ShiftRows& rows, const ColumnMask* mask,
                  bool still_allowed, double* score) {
    auto evidence = tile_evidence(prev_px, pt, frame_px, ft, d, rows, mask, still_allowed);
    if (!position_proven(evidence)) return false;
    double s = pixel_score(prev_px, pt, frame_px, ft, d, rows, evidence.pixels, mask);
    if (score != nullptr) *score = s;
    return s > 0.5;
}

std::optional<std::int64_t> measure_shift(const CapturedFrame& prev, const FrameTiles& pt, const CapturedFrame& frame,
                                          const FrameTiles& ft, ScrollDirection direction, std::uint32_t header_rows,
                                          std::uint32_t footer_rows, const ColumnMask* mask, bool log_miss) {
    if (prev.width != frame.width || prev.height != frame.height) return std::nullopt;
    if (prev.data == frame.data) return 0;
    auto limits = shift_limits(frame.height, header_rows, footer_rows);
    std::optional<ShiftMatch> found;
    if (limits) {
        found = search_shift(prev, pt, frame, ft, limits->first, limits->second, direction != ScrollDirection::Up,
                             header_rows, footer_rows, mask);
    }
    if (found) return found->shift;
    if (log_miss) log_overlap_miss(prev, frame, header_rows, footer_rows, mask);
    return std::nullopt;
}

std::optional<OverlapMatch> search_overlap_tiles(const CapturedFrame& prev, const FrameTiles& pt,
                                                 const CapturedFrame& frame, const FrameTiles& ft,
                                                 std::uint32_t prev_height, std::int64_t min_overlap,
                                                 std::int64_t max_overlap, std::uint32_t header_rows,
                                                 std::uint32_t footer_rows, bool down, const ColumnMask* mask) {
    std::int64_t low = std::max<std::int64_t>(min_overlap, std::int64_t{header_rows} + footer_rows + kMinOverlapRows);
    if (low > max_overlap) return std::nullopt;
    std::int64_t min_shift = 0, max_shift = 0;
    if (down) {
        min_shift = std::max<std::int64_t>(std::int64_t{prev_height} - max_overlap, 0);
        max_shift = std::int64_t{prev_height} - low;
    } else {
        min_shift = -(std::int64_t{frame.height} - low);
        max_shift = std::min<std::int64_t>(-(std::int64_t{frame.height} - max_overlap), 0);
    }
    auto m = search_shift(prev, pt, frame, ft, min_shift, max_shift, down, header_rows, footer_rows, mask);
    if (!m) return std::nullopt;
    std::int64_t overlap = down ? std::int64_t{prev_height} - m->shift : std::int64_t{frame.height} + m->shift;
    return OverlapMatch{sat_u32(overlap), m->score};
}

}  // namespace matching

std::optional<OverlapMatch> search_overlap(const CapturedFrame& prev, const CapturedFrame& frame,
                                           std::uint32_t prev_height, std::int64_t min_overlap,
                                           std::int64_t max_overlap, std::uint32_t header_rows,
                                           std::uint32_t footer_rows, bool down, const ColumnMask* mask) {
    if (prev.width != frame.width) return std::nullopt;
    auto pt = make_frame_tiles(prev.data, prev.width, prev.height, mask);
    auto ft = make_frame_tiles(frame.data, frame.width, frame.height, mask);
    return matching::search_overlap_tiles(prev, pt, frame, ft, prev_height, min_overlap, max_overlap, header_rows, footer_rows,
                                down, mask);
}

std::optional<std::int64_t> find_overlap(const CapturedFrame& prev, const CapturedFrame& frame, ScrollDirection direction,
                                         std::uint32_t header_rows, std::uint32_t footer_rows, const ColumnMask* mask) {
    if (prev.width != frame.width || prev.height != frame.height) return std::nullopt;
    auto pt = make_frame_tiles(prev.data, prev.width, prev.height, mask);
    auto ft = make_frame_tiles(frame.data, frame.width, frame.height, mask);
    return matching::measure_shift(prev, pt, frame, ft, direction, header_rows, footer_rows, mask);
}

AppendOutcome append_frame(Stitcher& s, const CapturedFrame& frame, std::uint32_t overlap, ScrollDirection direction,
                           bool gap) {
    std::size_t rb = row_bytes(frame.width);
    if (!s.canvas || s.canvas_height == 0) {
        // Room for the longest canvas at once: address space only, until rows are written, and
        // no append ever copies the rows already there.
        s.canvas.emplace();
        try {
            s.canvas->reserve((std::size_t{kMaxCanvasRows} + frame.height) * rb);
        } catch (const std::bad_alloc&) {
            framework::log::warn(kLog, "[ScrollCapture] no address space for the whole canvas \u2014 it grows as it goes");
        }
        s.canvas->assign(frame.data.begin(), frame.data.end());
        s.canvas_width = frame.width;
        s.canvas_height = frame.height;
    } else {
        std::int64_t h = frame.height;
        std::int64_t from = 0, to = 0, at = 0;
        // The overlap is measured between whole frames, but the canvas's content stops at its own
        // sticky band: the rows of the overlap that the previous frame showed under its footer
        // (its header, scrolling up) are new content and are taken too.
        std::int64_t past_band = 0;
        if (direction == ScrollDirection::Up) {
            past_band = std::int64_t{overlap} - s.header_rows;
            from = s.header_rows;
            to = std::max<std::int64_t>(h - std::max<std::int64_t>(past_band, s.footer_rows), 0);
            at = s.header_rows;
        } else {
            past_band = std::int64_t{overlap} - s.footer_rows;
            from = std::max<std::int64_t>(past_band, s.header_rows);
            to = std::max<std::int64_t>(h - s.footer_rows, 0);
            at = std::int64_t{s.canvas_height} - s.footer_rows;
        }
        auto& canvas = *s.canvas;
        bool fits = from < to && static_cast<std::size_t>(to) * rb <= frame.data.size() && at >= 0 &&
                    static_cast<std::size_t>(at) * rb <= canvas.size() && rb == row_bytes(s.canvas_width);
        if (fits) {
            auto first = frame.data.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(from) * rb);
            auto last = frame.data.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(to) * rb);
            canvas.insert(canvas.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(at) * rb), first, last);
            s.canvas_height += static_cast<std::uint32_t>(to - from);
            // The band at the growing end shows what the newest frame shows there: a band that
            // only looked still in the first frames (a terminal's lines, scrolled by whole lines,
            // can) must not end the picture with the first frame's rows. A band that is still
            // stays the same.
            std::size_t band = direction == ScrollDirection::Up ? s.header_rows : s.footer_rows;
            if (band > 0 && band * rb <= frame.data.size() && band <= frame.height && band <= s.canvas_height) {
                std::size_t src = direction == ScrollDirection::Up ? 0 : (frame.height - band) * rb;
                std::size_t dst = direction == ScrollDirection::Up ? 0 : (s.canvas_height - band) * rb;
                std::copy_n(frame.data.begin() + static_cast<std::ptrdiff_t>(src), band * rb,
                            canvas.begin() + static_cast<std::ptrdiff_t>(dst));
            }
        }
    }
    s.frame_count += 1;
    s.total_height = s.canvas_height;
    s.width = s.canvas_width;
    s.anchor = frame;
    s.prev_frame = frame;
    s.anchor_tiles.reset();
    s.prev_tiles.reset();
    s.last_shift = 0;
    s.relocalized_hash.reset();
    s.miss_count = 0;
    return {true, s.canvas_height >= kMaxCanvasRows, gap};
}

}  // namespace nimbrel::capture
