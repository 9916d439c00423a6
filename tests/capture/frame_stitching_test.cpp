#include "capture/frame_stitching.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "log_capture.hpp"

namespace nimbrel::capture {
namespace {

// A tall page: mostly noise rows, every fifth row text-like (dark dots on a light background) and
// a run of six identical white rows every 97 rows, the way blank lines look between paragraphs.
struct TallImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    TallImage(std::uint32_t w, std::uint32_t h, unsigned seed = 7) : width(w), height(h), rgba(std::size_t{w} * h * 4) {
        std::mt19937 rng(seed);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                auto* p = &rgba[(std::size_t{y} * w + x) * 4];
                if (y % 97 >= 40 && y % 97 < 46) {
                    p[0] = p[1] = p[2] = 255;
                } else if (y % 5 == 0) {
                    std::uint8_t v = rng() % 10 < 3 ? 20 : 250;
                    p[0] = p[1] = p[2] = v;
                } else {
                    p[0] = static_cast<std::uint8_t>(rng());
                    p[1] = static_cast<std::uint8_t>(rng());
                    p[2] = static_cast<std::uint8_t>(rng());
                }
                p[3] = 255;
            }
        }
    }
    std::vector<std::uint8_t> rows(std::uint32_t from, std::uint32_t to) const {
        return {rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{from} * width * 4),
                rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{to} * width * 4)};
    }
};

// Fixed bands drawn over the top and bottom of every frame (a toolbar and a status bar).
struct Bands {
    std::uint32_t header = 0;
    std::uint32_t footer = 0;
    std::vector<std::uint8_t> header_px;
    std::vector<std::uint8_t> footer_px;

    Bands(std::uint32_t width, std::uint32_t h, std::uint32_t f) : header(h), footer(f) {
        std::mt19937 rng(99);
        header_px.resize(std::size_t{width} * h * 4);
        footer_px.resize(std::size_t{width} * f * 4);
        for (auto* v : {&header_px, &footer_px}) {
            for (std::size_t i = 0; i < v->size(); ++i) (*v)[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(rng());
        }
    }
};

// The view of the page scrolled to `offset`: frame row r shows page row offset + r, except under
// the bands.
CapturedFrame window(const TallImage& img, std::uint32_t offset, std::uint32_t h, const Bands* bands = nullptr) {
    CapturedFrame f{img.rows(offset, offset + h), img.width, h};
    if (bands != nullptr) {
        std::memcpy(f.data.data(), bands->header_px.data(), bands->header_px.size());
        std::memcpy(f.data.data() + f.data.size() - bands->footer_px.size(), bands->footer_px.data(),
                    bands->footer_px.size());
    }
    return f;
}

CapturedFrame noise_frame(std::uint32_t w, std::uint32_t h, unsigned seed) {
    TallImage img(w, h, seed);
    return {img.rgba, w, h};
}

// The first row where a canvas differs from the expected rows (or the shorter length), so a
// failure names the row instead of printing megabytes.
std::size_t first_difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want,
                             std::uint32_t width) {
    std::size_t rb = std::size_t{width} * 4;
    std::size_t n = std::min(got.size(), want.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (got[i] != want[i]) return i / rb;
    }
    return n / rb;
}
#define EXPECT_ROWS_EQ(got, want, width) \
    EXPECT_TRUE((got) == (want)) << "canvas rows " << (got).size() / ((width)*4) << " vs " << (want).size() / ((width)*4) \
                                 << ", first difference at row " << first_difference((got), (want), (width))

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Feeds the frames at the offsets; returns every outcome.
std::vector<AppendOutcome> feed(Stitcher& s, const TallImage& img, std::uint32_t h, std::vector<std::uint32_t> offsets,
                                const Bands* bands = nullptr) {
    std::vector<AppendOutcome> out;
    for (auto o : offsets) out.push_back(process_frame(s, window(img, o, h, bands)));
    return out;
}

TEST(FrameStitchingHashes, GoldenValues) {
    std::vector<std::uint8_t> ramp(4096);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>((i * 7 + 3) % 256);
    std::vector<std::uint8_t> white(100000, 255);
    // Values worked out independently from the definitions (64-bit wrap-around included).
    EXPECT_EQ(frame_sparse_hash(ramp), 13391828462004691712ULL);
    EXPECT_EQ(frame_sparse_hash(white), 5170240441443185759ULL);
    EXPECT_EQ(frame_sparse_hash(std::vector<std::uint8_t>(3, 9)), 0U);
    EXPECT_EQ(row_hash(std::span(ramp).first(400)), 7173725177305683450ULL);
    EXPECT_EQ(row_hash(std::span(white).first(64)), 1412894865030558545ULL);
    EXPECT_EQ(row_hash({}), 0xcbf29ce484222325ULL);
    // Alpha never counts.
    auto alpha = ramp;
    for (std::size_t i = 3; i < alpha.size(); i += 4) alpha[i] = 0;
    EXPECT_EQ(frame_sparse_hash(alpha), frame_sparse_hash(ramp));
    EXPECT_EQ(row_hash(std::span(alpha).first(400)), row_hash(std::span(ramp).first(400)));
}

TEST(FrameStitchingHashes, TheFrameHashSeesEveryColourByteAndNoAlpha) {
    TallImage img(64, 3);
    auto base = frame_hash(img.rgba);
    for (std::size_t i = 0; i < img.rgba.size(); ++i) {
        auto changed = img.rgba;
        changed[i] ^= 0x01;
        if (i % 4 == 3) {
            EXPECT_EQ(frame_hash(changed), base) << "alpha byte " << i;
        } else {
            EXPECT_NE(frame_hash(changed), base) << "byte " << i;
        }
    }
    EXPECT_NE(frame_hash(img.rows(0, 2)), frame_hash(img.rows(0, 3)));
}

TEST(FrameStitchingRows, ComparisonsNeedTextureAndEqualLengths) {
    TallImage img(64, 10);
    auto a = img.rows(1, 2);
    auto b = img.rows(2, 3);
    std::vector<std::uint8_t> flat(a.size(), 128);
    EXPECT_EQ(compare_rows(a, a, 10, nullptr), 1.0);
    EXPECT_LT(*compare_rows(a, b, 10, nullptr), 0.2);
    EXPECT_FALSE(compare_rows(flat, flat, 10, nullptr).has_value()) << "two flat rows prove nothing";
    EXPECT_TRUE(compare_rows(a, flat, 10, nullptr).has_value()) << "one textured row is enough";
    EXPECT_FALSE(compare_rows(a, img.rows(1, 1), 10, nullptr).has_value());
    ColumnMask none(64, 0);
    EXPECT_FALSE(compare_rows(a, b, 10, &none).has_value()) << "a mask without columns samples nothing";

    EXPECT_EQ(row_mean_squared_diff(a, a), 0.0);
    EXPECT_EQ(row_mean_squared_diff(a, img.rows(1, 1)), std::numeric_limits<double>::max());
    std::vector<std::uint8_t> one_off(flat);
    for (std::size_t i = 0; i < one_off.size(); i += 4) one_off[i] += 3;
    EXPECT_DOUBLE_EQ(row_mean_squared_diff(flat, one_off), 9.0);
}

TEST(FrameStitchingOverlap, FindsTheShiftInBothDirections) {
    TallImage img(96, 600);
    auto top = window(img, 100, 200);
    EXPECT_EQ(find_overlap(top, window(img, 160, 200), ScrollDirection::Unknown, 0, 0, nullptr), 60);
    EXPECT_EQ(find_overlap(top, window(img, 40, 200), ScrollDirection::Unknown, 0, 0, nullptr), -60);
    EXPECT_EQ(find_overlap(top, window(img, 40, 200), ScrollDirection::Down, 0, 0, nullptr), -60);
    EXPECT_EQ(find_overlap(top, top, ScrollDirection::Down, 0, 0, nullptr), 0);
    EXPECT_FALSE(find_overlap(top, window(img, 400, 200), ScrollDirection::Down, 0, 0, nullptr).has_value());
    EXPECT_FALSE(find_overlap(top, window(img, 100, 199), ScrollDirection::Down, 0, 0, nullptr).has_value());
}

TEST(FrameStitchingGolden, SteadyScrollDownReassemblesThePage) {
    TallImage img(80, 1400);
    Stitcher s;
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t o = 0; o <= 1200; o += 75) offsets.push_back(o);
    for (const auto& out : feed(s, img, 200, offsets)) EXPECT_EQ(out, (AppendOutcome{true, false, false}));
    ASSERT_TRUE(s.canvas.has_value());
    EXPECT_EQ(s.canvas_height, 1400U);
    EXPECT_ROWS_EQ(*s.canvas, img.rows(0, 1400), s.canvas_width);
    EXPECT_EQ(s.direction, ScrollDirection::Down);
    EXPECT_EQ(s.frame_count, offsets.size());
    EXPECT_EQ(s.total_height, 1400U);
    EXPECT_EQ(s.width, 80U);
}

TEST(FrameStitchingGolden, ScrollUpFromTheStartGrowsUpwards) {
    TallImage img(80, 1000);
    Stitcher s;
    std::vector<std::uint32_t> offsets;
    for (int o = 800; o >= 0; o -= 50) offsets.push_back(static_cast<std::uint32_t>(o));
    auto outs = feed(s, img, 200, offsets);
    for (const auto& out : outs) EXPECT_TRUE(out.appended);
    EXPECT_EQ(s.direction, ScrollDirection::Up);
    EXPECT_ROWS_EQ(*s.canvas, img.rows(0, 1000), s.canvas_width);
}

TEST(FrameStitchingGolden, StickyHeaderAndFooterAreKeptOnce) {
    TallImage img(80, 1500);
    Bands bands(80, 20, 15);
    Stitcher s;
    // A slow start (steps under the minimum) lets the bands be measured before the first join.
    std::vector<std::uint32_t> offsets = {0, 1, 2, 3, 4};
    for (std::uint32_t o = 60; o <= 1300; o += 62) offsets.push_back(o);
    feed(s, img, 200, offsets, &bands);
    EXPECT_EQ(s.header_rows, 20U);
    EXPECT_EQ(s.footer_rows, 15U);
    std::uint32_t last = offsets.back();
    auto expected = concat({bands.header_px, img.rows(20, last + 200 - 15), bands.footer_px});
    EXPECT_EQ(s.canvas_height, expected.size() / (80 * 4));
    EXPECT_ROWS_EQ(*s.canvas, expected, s.canvas_width);

    // The same page scrolled up from its end: new rows go in below the header.
    Stitcher up;
    std::vector<std::uint32_t> up_offsets = {1300, 1299, 1298, 1297, 1296};
    for (int o = 1240; o >= 0; o -= 62) up_offsets.push_back(static_cast<std::uint32_t>(o));
    feed(up, img, 200, up_offsets, &bands);
    EXPECT_EQ(up.direction, ScrollDirection::Up);
    auto expected_up = concat({bands.header_px, img.rows(up_offsets.back() + 20, 1300 + 200 - 15), bands.footer_px});
    EXPECT_ROWS_EQ(*up.canvas, expected_up, up.canvas_width);
}

TEST(FrameStitchingGolden, ABandThatOnlyLookedStillEndsWithTheNewestRows) {
    // A run of identical rows (a rule, a blank line) lies under the bottom edge of the first five
    // grabs, which move a row at a time: the bottom band is taken for a footer. It is not one, and
    // the picture must end with the last grab's rows, not the first's.
    TallImage img(80, 1000);
    for (std::uint32_t y = 187; y < 204; ++y) std::memcpy(&img.rgba[y * 80 * 4], &img.rgba[186 * 80 * 4], 80 * 4);
    Stitcher s;
    std::vector<std::uint32_t> offsets = {0, 1, 2, 3, 4};
    for (std::uint32_t o = 60; o <= 800; o += 60) offsets.push_back(o);
    feed(s, img, 200, offsets);
    ASSERT_GT(s.footer_rows, 0U);
    EXPECT_ROWS_EQ(*s.canvas, img.rows(0, 980), s.canvas_width);
}

TEST(FrameStitchingGolden, FiftyRowStepIsSkippedAndFiftyOneAppended) {
    TallImage img(64, 1200);
    Stitcher s;
    EXPECT_TRUE(process_frame(s, window(img, 0, 1000)).appended);
    EXPECT_EQ(process_frame(s, window(img, 50, 1000)), AppendOutcome{});
    EXPECT_EQ(s.canvas_height, 1000U);
    EXPECT_EQ(s.last_shift, 50);
    EXPECT_EQ(process_frame(s, window(img, 51, 1000)), (AppendOutcome{true, false, false}));
    EXPECT_EQ(s.canvas_height, 1051U);
    EXPECT_ROWS_EQ(*s.canvas, img.rows(0, 1051), s.canvas_width);

    // Small steps add up against the anchor until one is large enough.
    TallImage small(64, 400);
    Stitcher t;
    feed(t, small, 100, {0, 3, 5});
    EXPECT_EQ(t.canvas_height, 100U) << "a 100-row frame needs 6 rows";
    EXPECT_TRUE(process_frame(t, window(small, 6, 100)).appended);
    EXPECT_ROWS_EQ(*t.canvas, small.rows(0, 106), t.canvas_width);
}

TEST(FrameStitchingGolden, ScrollingBackUpAddsNothing) {
    TallImage img(80, 800);
    Stitcher s;
    feed(s, img, 200, {0, 60, 120, 180, 240});
    auto before = *s.canvas;
    for (const auto& out : feed(s, img, 200, {180, 120, 60, 0})) EXPECT_FALSE(out.appended);
    EXPECT_ROWS_EQ(*s.canvas, before, s.canvas_width);
    EXPECT_ROWS_EQ(before, img.rows(0, 440), 80);
    EXPECT_EQ(s.direction, ScrollDirection::Down);
    // Scrolling down again continues where the canvas ends.
    feed(s, img, 200, {300});
    EXPECT_ROWS_EQ(*s.canvas, img.rows(0, 500), s.canvas_width);
}

TEST(FrameStitchingMisses, GapsFromTheFourthMissAndReanchoringAtTheEighth) {
    auto& logs = testing::LogCapture::instance();
    Stitcher s;
    process_frame(s, noise_frame(64, 120, 1));
    for (unsigned i = 1; i <= 7; ++i) {
        auto out = process_frame(s, noise_frame(64, 120, 100 + i));
        EXPECT_EQ(out, (AppendOutcome{false, false, i >= 4})) << "miss " << i;
        EXPECT_EQ(s.miss_count, i);
    }
    EXPECT_EQ(s.canvas_height, 120U);
    logs.clear();
    auto eighth = noise_frame(64, 120, 200);
    auto out = process_frame(s, eighth);
    EXPECT_EQ(out, (AppendOutcome{true, false, true}));
    EXPECT_TRUE(logs.contains("[ScrollCapture] 8 consecutive unmeasurable frames \u2014 re-anchoring"));
    EXPECT_TRUE(logs.contains("[ScrollCapture] frame not locatable \u2014 re-anchoring with full append (gap)"));
    EXPECT_EQ(s.canvas_height, 240U);
    EXPECT_EQ(std::vector<std::uint8_t>(s.canvas->begin() + 120 * 64 * 4, s.canvas->end()), eighth.data);
    EXPECT_EQ(s.miss_count, 0U);
}

TEST(FrameStitchingRelocalize, PlacesAFrameThatReachesBeyondTheCanvas) {
    TallImage img(80, 1000);
    Stitcher s;
    feed(s, img, 200, {0, 100, 200, 300});
    ASSERT_EQ(s.canvas_height, 500U);
    // Direct: a frame at page row 420 overlaps the canvas by 80 rows.
    auto out = relocalize_frame(s, window(img, 420, 200), true);
    EXPECT_EQ(out, (AppendOutcome{true, false, true}));
    EXPECT_ROWS_EQ(*s.canvas, img.rows(0, 620), s.canvas_width);

    // A frame inside the canvas repairs the chain without adding rows.
    out = relocalize_frame(s, window(img, 100, 200), false);
    EXPECT_EQ(out, AppendOutcome{});
    EXPECT_EQ(s.last_shift, 100 + 200 - 620);
    EXPECT_EQ(s.canvas_height, 620U);
}

TEST(FrameStitchingRelocalize, StillPictureAfterALostTrackRepairsTheChain) {
    TallImage img(80, 1400);
    Stitcher s;
    feed(s, img, 200, {0, 100, 200, 300, 400, 500, 600, 700, 800});
    ASSERT_EQ(s.canvas_height, 1000U);
    // A jump far back cannot be measured against the anchor (page rows 800..1000).
    EXPECT_FALSE(process_frame(s, window(img, 300, 200)).appended);
    EXPECT_FALSE(s.last_shift.has_value());
    auto still = window(img, 300, 200);
    auto hash = frame_sparse_hash(still.data);
    auto out = process_unchanged_frame(s, still, hash);
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->appended);
    EXPECT_EQ(s.last_shift, 300 + 200 - 1000);
    EXPECT_FALSE(process_unchanged_frame(s, still, hash).has_value()) << "once per still picture";
    // The chain now carries the position back down to the anchor and on.
    feed(s, img, 200, {450, 600, 750, 900, 1050});
    EXPECT_ROWS_EQ(*s.canvas, img.rows(0, 1250), s.canvas_width);
}

TEST(FrameStitchingRelocalize, AmbiguousAndUnvotedFrames) {
    // A page that repeats itself: rows 0..200 again at 400..600.
    TallImage img(80, 600);
    std::memcpy(img.rgba.data() + 400 * 80 * 4, img.rgba.data(), 200 * 80 * 4);
    Stitcher s;
    append_frame(s, {img.rgba, 80, 600}, 0, ScrollDirection::Unknown, false);
    auto& logs = testing::LogCapture::instance();
    logs.clear();
    auto out = relocalize_frame(s, window(img, 0, 200), true);
    EXPECT_EQ(out, (AppendOutcome{false, false, true}));
    EXPECT_TRUE(logs.contains("frame matches captured content at multiple offsets \u2014 skipping"));
    EXPECT_EQ(s.canvas_height, 600U);

    // Rows shared by nine or more canvas rows cast no votes: a blank frame is appended whole.
    CapturedFrame blank{std::vector<std::uint8_t>(80 * 50 * 4, 255), 80, 50};
    Stitcher b;
    append_frame(b, blank, 0, ScrollDirection::Unknown, false);
    append_frame(b, {img.rows(0, 100), 80, 100}, 0, ScrollDirection::Down, false);
    out = relocalize_frame(b, blank, false);
    EXPECT_TRUE(out.appended);
    EXPECT_EQ(b.canvas_height, 200U);
}

TEST(FrameStitchingLimits, CanvasCapKeepsTheCrossingAppend) {
    TallImage img(32, 33000);
    Stitcher s;
    AppendOutcome out;
    std::uint32_t o = 0;
    for (; o + 1000 <= 33000; o += 900) {
        out = process_frame(s, window(img, o, 1000));
        ASSERT_TRUE(out.appended) << o;
        if (out.canvas_full) break;
        EXPECT_LT(s.canvas_height, kMaxCanvasRows);
    }
    EXPECT_TRUE(out.canvas_full);
    EXPECT_GE(s.canvas_height, kMaxCanvasRows);
    EXPECT_EQ(s.canvas_height, o + 1000);
    EXPECT_ROWS_EQ(*s.canvas, img.rows(0, o + 1000), s.canvas_width);
}

TEST(FrameStitchingGuards, WidthStillMiddleAndImpossibleBands) {
    TallImage img(64, 600);
    Stitcher s;
    process_frame(s, window(img, 0, 100));
    EXPECT_EQ(process_frame(s, {img.rows(0, 50), 128, 50}), AppendOutcome{});
    EXPECT_EQ(s.frame_count, 2U);
    EXPECT_EQ(s.canvas_height, 100U);

    // Only the edges changed (a blinking caret at the side): not scrolled.
    auto edges = window(img, 0, 100);
    for (std::size_t i = 0; i < edges.data.size(); i += 64 * 4) edges.data[i] ^= 0xFF;
    EXPECT_EQ(process_frame(s, edges), AppendOutcome{});
    EXPECT_EQ(s.frame_count, 3U);

    // Bands taller than a frame leaves room for: nothing can be measured.
    Stitcher t;
    t.header_rows = 50;
    t.footer_rows = 40;
    t.sticky_samples.resize(5);
    process_frame(t, window(img, 0, 100));
    EXPECT_FALSE(process_frame(t, window(img, 30, 100)).appended);
    EXPECT_EQ(t.miss_count, 1U);
}

TEST(FrameStitchingMask, StillSidebarColumnsAreMaskedOut) {
    TallImage img(100, 2000);
    // The first 30 columns show a sidebar that never scrolls.
    auto with_sidebar = [&](std::uint32_t offset) {
        auto f = window(img, offset, 150);
        for (std::uint32_t y = 0; y < 150; ++y) {
            for (std::uint32_t x = 0; x < 30; ++x) {
                auto* p = &f.data[(std::size_t{y} * 100 + x) * 4];
                p[0] = static_cast<std::uint8_t>(x * 7 + y * 13);
                p[1] = static_cast<std::uint8_t>(y * 3);
                p[2] = static_cast<std::uint8_t>(x * 11);
            }
        }
        return f;
    };
    Stitcher s;
    for (std::uint32_t o = 0; o <= 20 * 40; o += 40) process_frame(s, with_sidebar(o));
    ASSERT_TRUE(s.column_mask.has_value());
    for (std::uint32_t x = 0; x < 100; ++x) EXPECT_EQ((*s.column_mask)[x], x < 30 ? 0 : 1) << x;
    ASSERT_EQ(s.canvas_height, 950U);
    for (std::uint32_t y = 0; y < 950; ++y) {
        ASSERT_EQ(std::memcmp(s.canvas->data() + (std::size_t{y} * 100 + 30) * 4, img.rgba.data() + (std::size_t{y} * 100 + 30) * 4,
                              70 * 4),
                  0)
            << "row " << y;
    }
}

}  // namespace
}  // namespace nimbrel::capture
