#include "capture/frame_stitching.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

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

std::optional<OverlapMatch> search_overlap(const CapturedFrame& prev, const CapturedFrame& frame,
                                           std::uint32_t prev_height, std::int64_t min_overlap,
                                           std::int64_t max_overlap, std::uint32_t header_rows,
                                           std::uint32_t footer_rows, bool down, const ColumnMask* mask) {
    std::int64_t low = std::max<std::int64_t>(min_overlap, std::int64_t{header_rows} + footer_rows + kMinOverlapRows);
    if (low > max_overlap) return std::nullopt;
    double best_score = 0.5;
    std::optional<std::int64_t> best;
    for (std::int64_t o = max_overlap; o >= low; --o) {
        double score = overlap_score(prev, frame, prev_height, o, down, header_rows, footer_rows, mask);
        if (score > best_score) {
            best_score = score;
            best = o;
            // Nothing scores above a perfect match, and ties keep the larger overlap found first.
            if (best_score >= 1.0) break;
        }
    }
    if (!best) return std::nullopt;
    std::int64_t o = *best;
    std::int64_t span = std::max<std::int64_t>(o - footer_rows, 0) - header_rows;
    if (span > 0) {
        std::int64_t n = std::min<std::int64_t>(span, 30);
        std::int64_t textured = 0, matched = 0;
        for (std::int64_t k = 0; k < n; ++k) {
            std::int64_t r = header_rows + k * span / n;
            auto [pa, pb] = overlap_pair(prev, frame, prev_height, o, down, r);
            if (pa.empty() || pb.empty()) continue;
            if (auto f = compare_rows(pa, pb, 15, mask)) {
                ++textured;
                if (*f > 0.5) ++matched;
            }
        }
        if (textured < 3 || matched < textured - textured / 2) return std::nullopt;
    }
    return OverlapMatch{sat_u32(o), best_score};
}

std::optional<std::int64_t> find_overlap(const CapturedFrame& prev, const CapturedFrame& frame, ScrollDirection direction,
                                         std::uint32_t header_rows, std::uint32_t footer_rows, const ColumnMask* mask) {
    if (prev.width != frame.width || prev.height != frame.height) return std::nullopt;
    if (frame_sparse_hash(prev.data) == frame_sparse_hash(frame.data)) return 0;
    std::int64_t h = frame.height;
    bool first_down = direction != ScrollDirection::Up;
    auto first = search_overlap(prev, frame, frame.height, kMinOverlapRows, h, header_rows, footer_rows, first_down, mask);
    // The other orientation can only win with a strictly higher score than a perfect one.
    std::optional<OverlapMatch> second;
    if (!first || first->score < 1.0) {
        second = search_overlap(prev, frame, frame.height, kMinOverlapRows, h, header_rows, footer_rows, !first_down, mask);
    }
    bool down = first_down;
    std::optional<OverlapMatch> best = first;
    if (second && (!first || second->score > first->score)) {
        best = second;
        down = !first_down;
    }
    if (best) {
        std::int64_t shift = h - best->overlap;
        return down ? shift : -shift;
    }
    std::string probes;
    auto limit = static_cast<std::int64_t>(static_cast<double>(h) * 0.95);
    for (std::int64_t p : {h * 95 / 100, h * 90 / 100, h * 80 / 100, h / 2}) {
        if (p < kMinOverlapRows || p > limit) continue;
        probes += fmt::format(" {}:{:.3f}", p,
                              overlap_score(prev, frame, frame.height, p, true, header_rows, footer_rows, mask));
    }
    log::info(kLog, fmt::format("[ScrollCapture] overlap MISS: h={} sticky=({},{}) scores:{}", h, header_rows,
                                footer_rows, probes));
    return std::nullopt;
}

AppendOutcome append_frame(Stitcher& s, const CapturedFrame& frame, std::uint32_t overlap, ScrollDirection direction,
                           bool gap) {
    std::size_t rb = row_bytes(frame.width);
    if (!s.canvas || s.canvas_height == 0) {
        s.canvas = frame.data;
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
        }
    }
    s.frame_count += 1;
    s.total_height = s.canvas_height;
    s.width = s.canvas_width;
    s.anchor = frame;
    s.prev_frame = frame;
    s.last_shift = 0;
    s.relocalized_hash.reset();
    s.miss_count = 0;
    return {true, s.canvas_height >= kMaxCanvasRows, gap};
}

AppendOutcome relocalize_frame(Stitcher& s, const CapturedFrame& frame, bool gap) {
    auto fallback = [&] {
        log::warn(kLog, "[ScrollCapture] frame not locatable \u2014 re-anchoring with full append (gap)");
        return append_frame(s, frame, 0, s.direction, gap);
    };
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
    std::optional<std::int64_t> best;
    std::int64_t best_votes = 0, second = 0;
    for (const auto& [offset, v] : votes) {
        if (v.votes < 10 || v.max_j - v.min_j < min_span) continue;
        if (v.votes > best_votes) {
            second = best_votes;
            best_votes = v.votes;
            best = offset;
        } else if (v.votes > second) {
            second = v.votes;
        }
    }
    if (!best) return fallback();
    if (best_votes < 3 * second) {
        log::info(kLog, "[ScrollCapture] frame matches captured content at multiple offsets \u2014 skipping");
        s.prev_frame = frame;
        s.frame_count += 1;
        s.miss_count = 0;
        return {false, false, gap};
    }

    std::int64_t p = *best;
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
    s.miss_count = 0;
    s.frame_count += 1;
    return {false, false, gap};
}

AppendOutcome process_frame(Stitcher& s, const CapturedFrame& frame) {
    const std::uint32_t w = frame.width;
    const std::uint32_t h = frame.height;
    const std::size_t rb = row_bytes(w);

    if (s.canvas && s.canvas_width != 0 && s.canvas_width != w) {
        log::warn(kLog, fmt::format("[ScrollCapture] frame width {} != canvas width {} \u2014 skipping frame", w,
                                    s.canvas_width));
        s.frame_count += 1;
        return skipped();
    }

    if (s.sticky_samples.size() < kStickySamples) {
        std::size_t band = std::min<std::size_t>(h / 4, 80) * rb;
        std::vector<std::uint8_t> top, bottom;
        if (frame.data.size() >= band) {
            top.assign(frame.data.begin(), frame.data.begin() + static_cast<std::ptrdiff_t>(band));
            bottom.assign(frame.data.end() - static_cast<std::ptrdiff_t>(band), frame.data.end());
        } else {
            bottom = frame.data;
        }
        s.sticky_samples.emplace_back(std::move(top), std::move(bottom));
        if (s.sticky_samples.size() == kStickySamples) {
            s.header_rows = sticky_rows(s.sticky_samples, w, false);
            s.footer_rows = sticky_rows(s.sticky_samples, w, true);
            log::info(kLog, fmt::format("[ScrollCapture] sticky: header={}px, footer={}px", s.header_rows,
                                        s.footer_rows));
        }
    }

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
            s.frame_count += 1;
            return skipped();
        }
    }

    if (!s.anchor) {
        if (!s.first_frame) s.first_frame = frame;
        return append_frame(s, frame, 0, ScrollDirection::Unknown, false);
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
    auto shift = find_overlap(*s.anchor, frame, s.direction, s.header_rows, s.footer_rows, mask);
    bool chained = false;
    if (!shift && s.last_shift && s.prev_frame) {
        if (auto rel = find_overlap(*s.prev_frame, frame, s.direction, s.header_rows, s.footer_rows, mask)) {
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
            s.prev_frame = frame;
            s.frame_count += 1;
            return {false, false, s.miss_count >= 4};
        }
        log::warn(kLog, fmt::format("[ScrollCapture] {} consecutive unmeasurable frames \u2014 re-anchoring",
                                    s.miss_count));
        return relocalize_frame(s, frame, true);
    }

    s.miss_count = 0;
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
        s.prev_frame = frame;
        s.frame_count += 1;
        return skipped();
    }

    std::int64_t measured = m < h ? h - m : 0;
    std::int64_t overlap = measured;
    if (chained && overlap > 0) {
        if (auto refined = search_overlap(*s.anchor, frame, h, std::max<std::int64_t>(overlap - 40, 1),
                                          std::min<std::int64_t>(overlap + 40, h), s.header_rows, s.footer_rows,
                                          step_direction == ScrollDirection::Down, mask)) {
            overlap = refined->overlap;
        }
    }
    log::debug(kLog, fmt::format("[ScrollCapture] frame {} overlap={}px dir={} chained={}", s.frame_count, overlap,
                                 direction_name(step_direction), chained ? "true" : "false"));
    s.direction = step_direction;
    return append_frame(s, frame, static_cast<std::uint32_t>(overlap), step_direction, measured == 0);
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
