#include "capture/frame_stitching.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "capture/frame_tiles.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {

namespace {

constexpr std::string_view kLog = "nimbrel_lib::scroll_capture";
constexpr std::size_t kStickySamples = 5;
// Below this many rows a hypothesis has too little to compare.
constexpr std::int64_t kMinOverlapRows = 20;
// 1 - 0.95 as a double, which is a little above 0.05: a 1000-row frame needs a 51-row step.
constexpr double kMinStepFactor = 1.0 - 0.95;

std::size_t row_bytes(std::uint32_t width) { return static_cast<std::size_t>(width) * 4; }

// Row r of a buffer of rows of `width` pixels; empty when it lies outside the bytes.
std::span<const std::uint8_t> row_of(std::span<const std::uint8_t> bytes, std::uint32_t width, std::int64_t r) {
    std::size_t rb = row_bytes(width);
    if (r < 0 || rb == 0) return {};
    auto start = static_cast<std::size_t>(r) * rb;
    if (start / rb != static_cast<std::size_t>(r) || start + rb > bytes.size()) return {};
    return bytes.subspan(start, rb);
}

std::span<const std::uint8_t> frame_row(const CapturedFrame& f, std::int64_t r) { return row_of(f.data, f.width, r); }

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

int absdiff(std::uint8_t a, std::uint8_t b) { return a > b ? a - b : b - a; }

std::uint32_t sat_u32(std::int64_t v) {
    if (v < 0) return 0;
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// Leading rows (from the top, or from the bottom when from_end) that stay the same in every
// sample's band.
std::uint32_t sticky_rows(const std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>>& samples,
                          std::uint32_t width, bool bottom) {
    std::size_t rb = row_bytes(width);
    if (rb == 0 || samples.empty()) return 0;
    auto band = [&](std::size_t k) -> const std::vector<std::uint8_t>& {
        return bottom ? samples[k].second : samples[k].first;
    };
    auto row_at = [&](std::size_t k, std::size_t i) -> std::span<const std::uint8_t> {
        const auto& b = band(k);
        std::size_t rows = b.size() / rb;
        if (i >= rows) return {};
        std::size_t r = bottom ? rows - 1 - i : i;
        return std::span<const std::uint8_t>(b).subspan(r * rb, rb);
    };
    std::size_t rows0 = band(0).size() / rb;
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < rows0; ++i) {
        auto base = row_at(0, i);
        bool sticky = true;
        for (std::size_t k = 1; k < samples.size() && sticky; ++k) {
            auto other = row_at(k, i);
            if (other.empty() || row_mean_squared_diff(base, other) >= 10.0) sticky = false;
        }
        if (!sticky) break;
        ++count;
    }
    return count;
}

AppendOutcome skipped() { return {}; }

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

// Offsets into the tiles of a frame for a signed shift d: frame row r shows prev row r + d.
struct ShiftRows {
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::int64_t count() const { return std::max<std::int64_t>(end - first, 0); }
};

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

// Frame row r shows prev row r + d on the given rows: tiles that identify a position agree, and
// more than half of the pixels do.
bool shift_proven(std::span<const std::uint8_t> prev_px, const FrameTiles& pt, std::span<const std::uint8_t> frame_px,
                  const FrameTiles& ft, std::int64_t d, const ShiftRows& rows, const ColumnMask* mask,
                  bool still_allowed, double* score = nullptr) {
    auto evidence = tile_evidence(prev_px, pt, frame_px, ft, d, rows, mask, still_allowed);
    if (!position_proven(evidence)) return false;
    double s = pixel_score(prev_px, pt, frame_px, ft, d, rows, evidence.pixels, mask);
    if (score != nullptr) *score = s;
    return s > 0.5;
}

constexpr std::uint16_t kMaxVotingRepeats = 8;
constexpr std::int64_t kMinVotes = 3;
constexpr std::size_t kCandidates = 8;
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

// The tiles of a frame, from the cache when they were made from it with the same mask.
std::shared_ptr<const FrameTiles> tiles_for(const CapturedFrame& f, std::shared_ptr<const FrameTiles>& cache,
                                            const ColumnMask* mask) {
    const auto identity = frame_sparse_hash(f.data);
    if (cache && cache->width == f.width && cache->height == f.height && cache->masked == (mask != nullptr) &&
        cache->identity == identity) {
        return cache;
    }
    auto t = std::make_shared<FrameTiles>(make_frame_tiles(f.data, f.width, f.height, mask));
    t->identity = identity;
    cache = t;
    return cache;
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
    log::info(kLog, fmt::format("[ScrollCapture] overlap MISS: h={} sticky=({},{}) scores:{}", h, header_rows,
                                footer_rows, probes));
}

// find_overlap with the frames' tiles at hand.
std::optional<std::int64_t> measure_shift(const CapturedFrame& prev, const FrameTiles& pt, const CapturedFrame& frame,
                                          const FrameTiles& ft, ScrollDirection direction, std::uint32_t header_rows,
                                          std::uint32_t footer_rows, const ColumnMask* mask, bool log_miss = true) {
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

// search_overlap with the frames' tiles at hand: one orientation, an overlap range.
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

}  // namespace

std::optional<OverlapMatch> search_overlap(const CapturedFrame& prev, const CapturedFrame& frame,
                                           std::uint32_t prev_height, std::int64_t min_overlap,
                                           std::int64_t max_overlap, std::uint32_t header_rows,
                                           std::uint32_t footer_rows, bool down, const ColumnMask* mask) {
    if (prev.width != frame.width) return std::nullopt;
    auto pt = make_frame_tiles(prev.data, prev.width, prev.height, mask);
    auto ft = make_frame_tiles(frame.data, frame.width, frame.height, mask);
    return search_overlap_tiles(prev, pt, frame, ft, prev_height, min_overlap, max_overlap, header_rows, footer_rows,
                                down, mask);
}

std::optional<std::int64_t> find_overlap(const CapturedFrame& prev, const CapturedFrame& frame, ScrollDirection direction,
                                         std::uint32_t header_rows, std::uint32_t footer_rows, const ColumnMask* mask) {
    if (prev.width != frame.width || prev.height != frame.height) return std::nullopt;
    auto pt = make_frame_tiles(prev.data, prev.width, prev.height, mask);
    auto ft = make_frame_tiles(frame.data, frame.width, frame.height, mask);
    return measure_shift(prev, pt, frame, ft, direction, header_rows, footer_rows, mask);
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
            log::warn(kLog, "[ScrollCapture] no address space for the whole canvas \u2014 it grows as it goes");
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

AppendOutcome relocalize_frame(Stitcher& s, const CapturedFrame& frame, bool gap) {
    // A frame put on the canvas without a measured join is always reported: the rows between it
    // and the canvas may be missing.
    auto fallback = [&] {
        log::warn(kLog, "[ScrollCapture] frame not locatable \u2014 re-anchoring with full append (gap)");
        return append_frame(s, frame, 0, s.direction, true);
    };
    std::shared_ptr<const FrameTiles> own_tiles;
    if (!s.canvas || s.canvas_height == 0) return fallback();
    std::span<const std::uint8_t> canvas(*s.canvas);

    std::unordered_map<std::uint64_t, std::vector<std::int64_t>> index;
    index.reserve(s.canvas_height);
    for (std::int64_t c = 0; c < s.canvas_height; ++c) {
        auto row = row_of(canvas, s.canvas_width, c);
        if (row.empty()) break;
        index[row_hash(row)].push_back(c);
    }

    struct Vote {
        std::int64_t votes = 0;
        std::int64_t min_j = 0;
        std::int64_t max_j = 0;
    };
    std::unordered_map<std::int64_t, Vote> votes;
    std::int64_t h = frame.height;
    std::int64_t end = std::max<std::int64_t>(h - s.footer_rows, 0);
    for (std::int64_t j = s.header_rows; j < end; ++j) {
        auto row = frame_row(frame, j);
        if (row.empty()) break;
        auto it = index.find(row_hash(row));
        if (it == index.end() || it->second.empty() || it->second.size() > 8) continue;
        for (std::int64_t c : it->second) {
            auto [v, fresh] = votes.try_emplace(c - j, Vote{0, j, j});
            v->second.votes += 1;
            v->second.min_j = std::min(v->second.min_j, j);
            v->second.max_j = std::max(v->second.max_j, j);
        }
    }

    std::int64_t min_span = 3 * h / 10;
    struct Candidate {
        std::int64_t offset = 0;
        std::int64_t votes = 0;
    };
    std::vector<Candidate> candidates;
    for (const auto& [offset, v] : votes) {
        if (v.votes >= 10 && v.max_j - v.min_j >= min_span) candidates.push_back({offset, v.votes});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.votes != b.votes ? a.votes > b.votes : a.offset < b.offset;
    });
    // The row hashes read every 4th pixel, which rows of text that differ in a digit or two can
    // share: a placement counts only once the tiles of the rows it lays over the canvas prove it.
    const ColumnMask* mask = s.column_mask ? &*s.column_mask : nullptr;
    auto ft = tiles_for(frame, own_tiles, mask);
    std::vector<Candidate> proven;
    for (std::size_t i = 0; i < candidates.size() && i < kCandidates; ++i) {
        std::int64_t p = candidates[i].offset;
        ShiftRows rows{std::max<std::int64_t>(s.header_rows, -p),
                       std::min<std::int64_t>(h - s.footer_rows, std::int64_t{s.canvas_height} - p)};
        if (rows.count() <= 0) continue;
        auto slice = canvas.subspan(static_cast<std::size_t>(p + rows.first) * row_bytes(s.canvas_width),
                                    static_cast<std::size_t>(rows.count()) * row_bytes(s.canvas_width));
        auto ct = make_frame_tiles(slice, s.canvas_width, static_cast<std::uint32_t>(rows.count()), mask);
        if (shift_proven(slice, ct, frame.data, *ft, -rows.first, rows, mask, false)) proven.push_back(candidates[i]);
    }
    if (proven.empty()) return fallback();
    if (proven.size() > 1 && proven[0].votes < 3 * proven[1].votes) {
        log::info(kLog, "[ScrollCapture] frame matches captured content at multiple offsets \u2014 skipping");
        s.prev_frame = frame;
        s.prev_tiles = own_tiles;
        s.frame_count += 1;
        s.miss_count = 0;
        return {false, false, gap};
    }

    std::int64_t p = proven[0].offset;
    std::int64_t c = s.canvas_height;
    std::int64_t overlap = 0;
    bool beyond = false;
    if (s.direction == ScrollDirection::Up) {
        overlap = std::clamp<std::int64_t>(p + h, 0, h);
        beyond = p < 0;
    } else {
        overlap = std::clamp<std::int64_t>(c - p, 0, h);
        beyond = p + h > c;
    }
    if (beyond && h - overlap > 0) {
        log::info(kLog, fmt::format("[ScrollCapture] re-localized frame at canvas row {} \u2014 stitching {} new rows", p,
                                    h - overlap));
        return append_frame(s, frame, static_cast<std::uint32_t>(overlap), s.direction, gap);
    }
    log::info(kLog,
              fmt::format("[ScrollCapture] frame re-localized at canvas row {} \u2014 already captured, chain repaired", p));
    s.last_shift = s.direction == ScrollDirection::Up ? p : p + h - c;
    s.prev_frame = frame;
    s.prev_tiles = own_tiles;
    s.miss_count = 0;
    s.frame_count += 1;
    return {false, false, gap};
}

namespace {

// Sticky bands are what stays the same while the rest scrolls: they are sampled from the first
// frame and from frames that moved, since a caret blinking in a view nobody scrolls would make
// every band look still.
void sample_sticky_bands(Stitcher& s, const CapturedFrame& frame) {
    if (s.sticky_samples.size() >= kStickySamples) return;
    const std::size_t rb = row_bytes(frame.width);
    std::size_t band = std::min<std::size_t>(frame.height / 4, 80) * rb;
    std::vector<std::uint8_t> top, bottom;
    if (frame.data.size() >= band) {
        top.assign(frame.data.begin(), frame.data.begin() + static_cast<std::ptrdiff_t>(band));
        bottom.assign(frame.data.end() - static_cast<std::ptrdiff_t>(band), frame.data.end());
    } else {
        bottom = frame.data;
    }
    s.sticky_samples.emplace_back(std::move(top), std::move(bottom));
    if (s.sticky_samples.size() == kStickySamples) {
        s.header_rows = sticky_rows(s.sticky_samples, frame.width, false);
        s.footer_rows = sticky_rows(s.sticky_samples, frame.width, true);
        log::info(kLog, fmt::format("[ScrollCapture] sticky: header={}px, footer={}px", s.header_rows, s.footer_rows));
    }
}

}  // namespace

AppendOutcome process_frame(Stitcher& s, const CapturedFrame& frame) {
    const std::uint32_t w = frame.width;
    const std::uint32_t h = frame.height;

    if (s.canvas && s.canvas_width != 0 && s.canvas_width != w) {
        log::warn(kLog, fmt::format("[ScrollCapture] frame width {} != canvas width {} \u2014 skipping frame", w,
                                    s.canvas_width));
        s.frame_count += 1;
        return skipped();
    }

    // The frame's tiles are made once, when first needed, and handed on with the frame.
    std::shared_ptr<const FrameTiles> own;
    auto tiles = [&](const ColumnMask* mask) { return tiles_for(frame, own, mask); };
    auto keep_as_prev = [&] {
        s.prev_frame = frame;
        s.prev_tiles = own;
    };

    if (s.prev_frame && s.prev_frame->width == w && s.prev_frame->height == h) {
        std::size_t x0 = static_cast<std::size_t>(w) * 3 / 10;
        std::size_t cols = static_cast<std::size_t>(w) * 7 / 10 - x0;
        std::size_t positions = cols * h;
        std::size_t step = std::max<std::size_t>(positions / 500, 1);
        const auto& prev = s.prev_frame->data;
        std::size_t counted = 0, equal = 0;
        for (std::size_t i = 0; i < positions; i += step) {
            std::size_t o = ((i / cols) * w + x0 + i % cols) * 4;
            if (o + 2 >= frame.data.size() || o + 2 >= prev.size()) continue;
            ++counted;
            if (frame.data[o] == prev[o] && frame.data[o + 1] == prev[o + 1] && frame.data[o + 2] == prev[o + 2]) ++equal;
        }
        if (counted > 0 && static_cast<double>(equal) / static_cast<double>(counted) > 0.95) {
            // A still middle is not proof enough: a terminal's middle columns are often blank, or
            // repeat the same words at line pitch, while its lines scroll by whole lines. The frame
            // only counts as not scrolled when the whole of it measures no move; one that cannot be
            // measured at all goes on to be counted as a miss, never dropped in silence.
            const ColumnMask* mask = s.column_mask ? &*s.column_mask : nullptr;
            auto pt = tiles_for(*s.prev_frame, s.prev_tiles, mask);
            auto moved = measure_shift(*s.prev_frame, *pt, frame, *tiles(mask), s.direction, s.header_rows,
                                       s.footer_rows, mask, false);
            if (moved && *moved == 0) {
                s.frame_count += 1;
                return skipped();
            }
            log::debug(kLog, fmt::format("[ScrollCapture] frame {}: middle columns unchanged, but the frame {}",
                                         s.frame_count, moved ? fmt::format("moved {}px", *moved) : "cannot be placed"));
        }
    }

    if (!s.anchor) {
        if (!s.first_frame) s.first_frame = frame;
        sample_sticky_bands(s, frame);
        auto out = append_frame(s, frame, 0, ScrollDirection::Unknown, false);
        s.anchor_tiles = s.prev_tiles = own;
        return out;
    }

    if (!s.column_mask && s.frame_count >= 15 && s.first_frame && s.first_frame->width == w &&
        s.first_frame->height == h && h > 0) {
        std::uint32_t rows = std::min<std::uint32_t>(h, 40);
        std::uint32_t row_step = std::max<std::uint32_t>(h / rows, 1);
        const auto& first = s.first_frame->data;
        ColumnMask mask(w, 0);
        std::uint32_t scrolling = 0;
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t differing = 0;
            for (std::uint32_t i = 0; i < rows; ++i) {
                std::size_t o = (static_cast<std::size_t>(i) * row_step * w + x) * 4;
                if (o + 2 >= frame.data.size() || o + 2 >= first.size()) continue;
                if (absdiff(frame.data[o], first[o]) > 10 || absdiff(frame.data[o + 1], first[o + 1]) > 10 ||
                    absdiff(frame.data[o + 2], first[o + 2]) > 10) {
                    ++differing;
                }
            }
            if (differing > rows * 15 / 100) {
                mask[x] = 1;
                ++scrolling;
            }
        }
        log::info(kLog, fmt::format("[ScrollCapture] column mask: {}/{} columns scrolling ({}%)", scrolling, w,
                                    scrolling * 100 / std::max<std::uint32_t>(w, 1)));
        if (scrolling > w / 10 && scrolling < 9 * w / 10) s.column_mask = std::move(mask);
    }

    const ColumnMask* mask = s.column_mask ? &*s.column_mask : nullptr;
    auto ft = tiles(mask);
    auto at = tiles_for(*s.anchor, s.anchor_tiles, mask);
    auto shift = measure_shift(*s.anchor, *at, frame, *ft, s.direction, s.header_rows, s.footer_rows, mask);
    bool chained = false;
    if (!shift && s.last_shift && s.prev_frame) {
        auto pt = tiles_for(*s.prev_frame, s.prev_tiles, mask);
        if (auto rel = measure_shift(*s.prev_frame, *pt, frame, *ft, s.direction, s.header_rows, s.footer_rows, mask)) {
            shift = *rel + *s.last_shift;
            chained = true;
        }
    }

    if (!shift) {
        s.miss_count += 1;
        s.last_shift.reset();
        if (s.miss_count <= 7) {
            log::info(kLog, fmt::format("[ScrollCapture] frame {} unmeasurable (miss #{}), skipping", s.frame_count,
                                        s.miss_count));
            keep_as_prev();
            s.frame_count += 1;
            return {false, false, s.miss_count >= 4};
        }
        log::warn(kLog, fmt::format("[ScrollCapture] {} consecutive unmeasurable frames \u2014 re-anchoring",
                                    s.miss_count));
        return relocalize_frame(s, frame, true);
    }

    s.miss_count = 0;
    if (*shift != 0) sample_sticky_bands(s, frame);
    std::int64_t m = 0;
    ScrollDirection step_direction = s.direction;
    if (s.direction == ScrollDirection::Unknown) {
        m = *shift < 0 ? -*shift : *shift;
        step_direction = *shift >= 0 ? ScrollDirection::Down : ScrollDirection::Up;
    } else if (s.direction == ScrollDirection::Down) {
        m = *shift;
    } else {
        m = -*shift;
    }

    auto min_step = static_cast<std::int64_t>(std::ceil(static_cast<double>(h) * kMinStepFactor));
    if (m < min_step) {
        log::debug(kLog, fmt::format("[ScrollCapture] frame {}: fwd={}px vs anchor, skipping", s.frame_count, m));
        s.last_shift = *shift;
        keep_as_prev();
        s.frame_count += 1;
        return skipped();
    }

    std::int64_t measured = m < h ? h - m : 0;
    std::int64_t overlap = measured;
    if (chained && overlap > 0) {
        if (auto refined = search_overlap_tiles(*s.anchor, *at, frame, *ft, h, std::max<std::int64_t>(overlap - 40, 1),
                                                std::min<std::int64_t>(overlap + 40, h), s.header_rows, s.footer_rows,
                                                step_direction == ScrollDirection::Down, mask)) {
            overlap = refined->overlap;
        }
    }
    log::debug(kLog, fmt::format("[ScrollCapture] frame {} overlap={}px dir={} chained={}", s.frame_count, overlap,
                                 direction_name(step_direction), chained ? "true" : "false"));
    s.direction = step_direction;
    auto out = append_frame(s, frame, static_cast<std::uint32_t>(overlap), step_direction, measured == 0);
    s.anchor_tiles = s.prev_tiles = own;
    return out;
}

std::optional<AppendOutcome> process_unchanged_frame(Stitcher& s, const CapturedFrame& frame, std::uint64_t hash) {
    if (s.last_shift || !s.anchor) return std::nullopt;
    if (s.canvas && s.canvas_width != frame.width) return std::nullopt;
    if (s.relocalized_hash && *s.relocalized_hash == hash) return std::nullopt;
    auto outcome = relocalize_frame(s, frame, false);
    if (!outcome.appended) s.relocalized_hash = hash;
    return outcome;
}

}  // namespace nimbrel::capture
