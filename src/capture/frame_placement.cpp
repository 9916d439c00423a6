#include "capture/frame_stitching.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "capture/frame_matching.hpp"
#include "capture/frame_tiles.hpp"
#include "framework/log.hpp"

// Placing each new frame on the canvas: measured against the anchor, or located again on the
// canvas when the chain of frames broke.
namespace nimbrel::capture {
namespace {

constexpr std::string_view kPlacementLog = "nimbrel_lib::scroll_capture";
constexpr std::size_t kStickySamples = 5;
// 1 - 0.95 as a double, which is a little above 0.05: a 1000-row frame needs a 51-row step.
constexpr double kMinStepFactor = 1.0 - 0.95;

// Leading rows (from the top, or from the bottom when from_end) that stay the same in every
// sample's band.
std::uint32_t sticky_rows(const std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>>& samples,
                          std::uint32_t width, bool bottom) {
    std::size_t rb = matching::row_bytes(width);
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

}  // namespace

namespace {

// The canvas rows by their hash.
using CanvasRowIndex = std::unordered_map<std::uint64_t, std::vector<std::int64_t>>;

CanvasRowIndex index_canvas_rows(const Stitcher& s, std::span<const std::uint8_t> canvas) {
    CanvasRowIndex index;
    index.reserve(s.canvas_height);
    for (std::int64_t c = 0; c < s.canvas_height; ++c) {
        auto row = matching::row_of(canvas, s.canvas_width, c);
        if (row.empty()) break;
        index[row_hash(row)].push_back(c);
    }
    return index;
}

struct PlacementCandidate {
    std::int64_t offset = 0;
    std::int64_t votes = 0;
};

// Each frame row (between the sticky bands) that matches few canvas rows votes for the offsets
// that would lay it on them; an offset counts with enough votes spread over enough of the frame.
// Most votes first.
std::vector<PlacementCandidate> vote_for_offsets(const Stitcher& s, const CapturedFrame& frame,
                                                 const CanvasRowIndex& index) {
    struct Vote {
        std::int64_t votes = 0;
        std::int64_t min_j = 0;
        std::int64_t max_j = 0;
    };
    std::unordered_map<std::int64_t, Vote> votes;
    std::int64_t h = frame.height;
    std::int64_t end = std::max<std::int64_t>(h - s.footer_rows, 0);
    for (std::int64_t j = s.header_rows; j < end; ++j) {
        auto row = matching::frame_row(frame, j);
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
    std::vector<PlacementCandidate> candidates;
    for (const auto& [offset, v] : votes) {
        if (v.votes >= 10 && v.max_j - v.min_j >= min_span) candidates.push_back({offset, v.votes});
    }
    std::sort(candidates.begin(), candidates.end(), [](const PlacementCandidate& a, const PlacementCandidate& b) {
        return a.votes != b.votes ? a.votes > b.votes : a.offset < b.offset;
    });
    return candidates;
}

// The row hashes read every 4th pixel, which rows of text that differ in a digit or two can
// share: a placement counts only once the tiles of the rows it lays over the canvas prove it.
std::vector<PlacementCandidate> proven_placements(const Stitcher& s, const CapturedFrame& frame,
                                                  std::span<const std::uint8_t> canvas,
                                                  const std::vector<PlacementCandidate>& candidates,
                                                  std::shared_ptr<const FrameTiles>& own_tiles) {
    const std::int64_t h = frame.height;
    const ColumnMask* mask = s.column_mask ? &*s.column_mask : nullptr;
    auto ft = tiles_for(frame, own_tiles, mask);
    std::vector<PlacementCandidate> proven;
    for (std::size_t i = 0; i < candidates.size() && i < matching::kCandidates; ++i) {
        std::int64_t p = candidates[i].offset;
        matching::ShiftRows rows{std::max<std::int64_t>(s.header_rows, -p),
                       std::min<std::int64_t>(h - s.footer_rows, std::int64_t{s.canvas_height} - p)};
        if (rows.count() <= 0) continue;
        auto slice = canvas.subspan(static_cast<std::size_t>(p + rows.first) * matching::row_bytes(s.canvas_width),
                                    static_cast<std::size_t>(rows.count()) * matching::row_bytes(s.canvas_width));
        auto ct = make_frame_tiles(slice, s.canvas_width, static_cast<std::uint32_t>(rows.count()), mask);
        if (matching::shift_proven(slice, ct, frame.data, *ft, -rows.first, rows, mask, false)) {
            proven.push_back(candidates[i]);
        }
    }
    return proven;
}

// The frame at canvas row p: its rows beyond the canvas are stitched on, else it only repairs
// the chain of frames.
AppendOutcome place_relocalized_frame(Stitcher& s, const CapturedFrame& frame, std::int64_t p, bool gap,
                                      const std::shared_ptr<const FrameTiles>& own_tiles) {
    std::int64_t h = frame.height;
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
        framework::log::info(kPlacementLog, fmt::format("[ScrollCapture] re-localized frame at canvas row {} \u2014 stitching {} new rows", p,
                                    h - overlap));
        return append_frame(s, frame, static_cast<std::uint32_t>(overlap), s.direction, gap);
    }
    framework::log::info(kPlacementLog,
              fmt::format("[ScrollCapture] frame re-localized at canvas row {} \u2014 already captured, chain repaired", p));
    s.last_shift = s.direction == ScrollDirection::Up ? p : p + h - c;
    s.prev_frame = frame;
    s.prev_tiles = own_tiles;
    s.miss_count = 0;
    s.frame_count += 1;
    return {false, false, gap};
}

}  // namespace

AppendOutcome relocalize_frame(Stitcher& s, const CapturedFrame& frame, bool gap) {
    // A frame put on the canvas without a measured join is always reported: the rows between it
    // and the canvas may be missing.
    auto fallback = [&] {
        framework::log::warn(kPlacementLog, "[ScrollCapture] frame not locatable \u2014 re-anchoring with full append (gap)");
        return append_frame(s, frame, 0, s.direction, true);
    };
    std::shared_ptr<const FrameTiles> own_tiles;
    if (!s.canvas || s.canvas_height == 0) return fallback();
    std::span<const std::uint8_t> canvas(*s.canvas);

    const auto candidates = vote_for_offsets(s, frame, index_canvas_rows(s, canvas));
    const auto proven = proven_placements(s, frame, canvas, candidates, own_tiles);
    if (proven.empty()) return fallback();
    if (proven.size() > 1 && proven[0].votes < 3 * proven[1].votes) {
        framework::log::info(kPlacementLog, "[ScrollCapture] frame matches captured content at multiple offsets \u2014 skipping");
        s.prev_frame = frame;
        s.prev_tiles = own_tiles;
        s.frame_count += 1;
        s.miss_count = 0;
        return {false, false, gap};
    }
    return place_relocalized_frame(s, frame, proven[0].offset, gap, own_tiles);
}

namespace {

// Sticky bands are what stays the same while the rest scrolls: they are sampled from the first
// frame and from frames that moved, since a caret blinking in a view nobody scrolls would make
// every band look still.
void sample_sticky_bands(Stitcher& s, const CapturedFrame& frame) {
    if (s.sticky_samples.size() >= kStickySamples) return;
    const std::size_t rb = matching::row_bytes(frame.width);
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
        framework::log::info(kPlacementLog, fmt::format("[ScrollCapture] sticky: header={}px, footer={}px", s.header_rows, s.footer_rows));
    }
}

// The frame's tiles are made once, when first needed, and handed on with the frame.
struct FrameAtHand {
    const CapturedFrame& frame;
    std::shared_ptr<const FrameTiles> own;

    std::shared_ptr<const FrameTiles> tiles(const ColumnMask* mask) { return tiles_for(frame, own, mask); }
    void keep_as_prev(Stitcher& s) {
        s.prev_frame = frame;
        s.prev_tiles = own;
    }
};

const ColumnMask* column_mask_of(const Stitcher& s) { return s.column_mask ? &*s.column_mask : nullptr; }

// True when the frame shows what the previous one showed: its middle columns are unchanged and
// the whole of it measures no move.
bool unmoved_since_prev(Stitcher& s, FrameAtHand& at_hand) {
    const CapturedFrame& frame = at_hand.frame;
    const std::uint32_t w = frame.width;
    const std::uint32_t h = frame.height;
    if (!s.prev_frame || s.prev_frame->width != w || s.prev_frame->height != h) return false;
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
    if (counted == 0 || static_cast<double>(equal) / static_cast<double>(counted) <= 0.95) return false;
    // A still middle is not proof enough: a terminal's middle columns are often blank, or
    // repeat the same words at line pitch, while its lines scroll by whole lines. The frame
    // only counts as not scrolled when the whole of it measures no move; one that cannot be
    // measured at all goes on to be counted as a miss, never dropped in silence.
    const ColumnMask* mask = column_mask_of(s);
    auto pt = tiles_for(*s.prev_frame, s.prev_tiles, mask);
    auto moved = matching::measure_shift(*s.prev_frame, *pt, frame, *at_hand.tiles(mask), s.direction,
                                         s.header_rows, s.footer_rows, mask, false);
    if (moved && *moved == 0) return true;
    framework::log::debug(kPlacementLog, fmt::format("[ScrollCapture] frame {}: middle columns unchanged, but the frame {}",
                                 s.frame_count, moved ? fmt::format("moved {}px", *moved) : "cannot be placed"));
    return false;
}

// Once enough frames came, the columns that scroll are told from the ones that stay (a side bar,
// a second pane): measuring then looks at the scrolling ones only.
void learn_column_mask(Stitcher& s, const CapturedFrame& frame) {
    const std::uint32_t w = frame.width;
    const std::uint32_t h = frame.height;
    if (s.column_mask || s.frame_count < 15 || !s.first_frame || s.first_frame->width != w ||
        s.first_frame->height != h || h == 0) {
        return;
    }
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
            if (matching::absdiff(frame.data[o], first[o]) > 10 ||
                matching::absdiff(frame.data[o + 1], first[o + 1]) > 10 ||
                matching::absdiff(frame.data[o + 2], first[o + 2]) > 10) {
                ++differing;
            }
        }
        if (differing > rows * 15 / 100) {
            mask[x] = 1;
            ++scrolling;
        }
    }
    framework::log::info(kPlacementLog, fmt::format("[ScrollCapture] column mask: {}/{} columns scrolling ({}%)", scrolling, w,
                                scrolling * 100 / std::max<std::uint32_t>(w, 1)));
    if (scrolling > w / 10 && scrolling < 9 * w / 10) s.column_mask = std::move(mask);
}

// The frame's shift against the anchor, else chained through the previous frame's.
struct AnchorShift {
    std::optional<std::int64_t> shift;
    bool chained = false;
    std::shared_ptr<const FrameTiles> frame_tiles;
    std::shared_ptr<const FrameTiles> anchor_tiles;
};

AnchorShift measure_against_anchor(Stitcher& s, FrameAtHand& at_hand) {
    const ColumnMask* mask = column_mask_of(s);
    AnchorShift out;
    out.frame_tiles = at_hand.tiles(mask);
    out.anchor_tiles = tiles_for(*s.anchor, s.anchor_tiles, mask);
    out.shift = matching::measure_shift(*s.anchor, *out.anchor_tiles, at_hand.frame, *out.frame_tiles, s.direction,
                                        s.header_rows, s.footer_rows, mask);
    if (!out.shift && s.last_shift && s.prev_frame) {
        auto pt = tiles_for(*s.prev_frame, s.prev_tiles, mask);
        if (auto rel = matching::measure_shift(*s.prev_frame, *pt, at_hand.frame, *out.frame_tiles, s.direction,
                                               s.header_rows, s.footer_rows, mask)) {
            out.shift = *rel + *s.last_shift;
            out.chained = true;
        }
    }
    return out;
}

// A frame that could not be measured: skipped a few times, then placed again from scratch.
AppendOutcome miss_unmeasured_frame(Stitcher& s, FrameAtHand& at_hand) {
    s.miss_count += 1;
    s.last_shift.reset();
    if (s.miss_count <= 7) {
        framework::log::info(kPlacementLog, fmt::format("[ScrollCapture] frame {} unmeasurable (miss #{}), skipping", s.frame_count,
                                    s.miss_count));
        at_hand.keep_as_prev(s);
        s.frame_count += 1;
        return {false, false, s.miss_count >= 4};
    }
    framework::log::warn(kPlacementLog, fmt::format("[ScrollCapture] {} consecutive unmeasurable frames \u2014 re-anchoring",
                                s.miss_count));
    return relocalize_frame(s, at_hand.frame, true);
}

// A measured frame: skipped when it moved too little, else appended with its overlap.
AppendOutcome place_measured_frame(Stitcher& s, FrameAtHand& at_hand, const AnchorShift& measured_shift) {
    const CapturedFrame& frame = at_hand.frame;
    const std::int64_t h = frame.height;
    const std::int64_t shift = *measured_shift.shift;
    s.miss_count = 0;
    if (shift != 0) sample_sticky_bands(s, frame);
    std::int64_t m = 0;
    ScrollDirection step_direction = s.direction;
    if (s.direction == ScrollDirection::Unknown) {
        m = shift < 0 ? -shift : shift;
        step_direction = shift >= 0 ? ScrollDirection::Down : ScrollDirection::Up;
    } else if (s.direction == ScrollDirection::Down) {
        m = shift;
    } else {
        m = -shift;
    }

    auto min_step = static_cast<std::int64_t>(std::ceil(static_cast<double>(h) * kMinStepFactor));
    if (m < min_step) {
        framework::log::debug(kPlacementLog, fmt::format("[ScrollCapture] frame {}: fwd={}px vs anchor, skipping", s.frame_count, m));
        s.last_shift = shift;
        at_hand.keep_as_prev(s);
        s.frame_count += 1;
        return skipped();
    }

    std::int64_t measured = m < h ? h - m : 0;
    std::int64_t overlap = measured;
    if (measured_shift.chained && overlap > 0) {
        if (auto refined = matching::search_overlap_tiles(
                *s.anchor, *measured_shift.anchor_tiles, frame, *measured_shift.frame_tiles, frame.height,
                std::max<std::int64_t>(overlap - 40, 1), std::min<std::int64_t>(overlap + 40, h), s.header_rows,
                s.footer_rows, step_direction == ScrollDirection::Down, column_mask_of(s))) {
            overlap = refined->overlap;
        }
    }
    framework::log::debug(kPlacementLog, fmt::format("[ScrollCapture] frame {} overlap={}px dir={} chained={}", s.frame_count, overlap,
                                 direction_name(step_direction), measured_shift.chained ? "true" : "false"));
    s.direction = step_direction;
    auto out = append_frame(s, frame, static_cast<std::uint32_t>(overlap), step_direction, measured == 0);
    s.anchor_tiles = s.prev_tiles = at_hand.own;
    return out;
}

}  // namespace

AppendOutcome process_frame(Stitcher& s, const CapturedFrame& frame) {
    if (s.canvas && s.canvas_width != 0 && s.canvas_width != frame.width) {
        framework::log::warn(kPlacementLog, fmt::format("[ScrollCapture] frame width {} != canvas width {} \u2014 skipping frame", frame.width,
                                    s.canvas_width));
        s.frame_count += 1;
        return skipped();
    }
    FrameAtHand at_hand{frame, nullptr};
    if (unmoved_since_prev(s, at_hand)) {
        s.frame_count += 1;
        return skipped();
    }
    if (!s.anchor) {
        if (!s.first_frame) s.first_frame = frame;
        sample_sticky_bands(s, frame);
        auto out = append_frame(s, frame, 0, ScrollDirection::Unknown, false);
        s.anchor_tiles = s.prev_tiles = at_hand.own;
        return out;
    }
    learn_column_mask(s, frame);
    auto measured = measure_against_anchor(s, at_hand);
    if (!measured.shift) return miss_unmeasured_frame(s, at_hand);
    return place_measured_frame(s, at_hand, measured);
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
