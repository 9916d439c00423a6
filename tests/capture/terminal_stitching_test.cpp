// Stitching a terminal's scrollback: frames grabbed from xterm under Xvfb while its wheel scrolled
// it, a wheel click five lines. Each fixture stacks the frames of one recording, grabbed before
// the first click and after each entry of its click list. Lines of text repeat at line pitch, the
// middle columns are blank or hold the same words on every line, the caret blinks and the scroll
// bar moves: everything that must not make a frame look unscrolled or join it at the wrong line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "base/png_codec.hpp"
#include "capture/frame_stitching.hpp"
#include "support/numbered_lines.hpp"

namespace nimbrel::capture {
namespace {

// 30 x 12 cells of DejaVu Sans Mono 11 (19-row lines), the window's bottom 160 rows.
constexpr std::uint32_t kTermFrameRows = 160;
constexpr std::int64_t kRowsPerClick = 95;
// The caret's cell (the first 11 columns) blinks and the scroll bar (the last 14) moves with the
// view: neither is scrolled text.
constexpr std::uint32_t kTermTextFirst = 11;
constexpr std::uint32_t kTermScrollBar = 14;

struct TerminalRecording {
    const char* file;
    ScrollDirection direction;
    std::vector<int> clicks;
    std::uint32_t rows = kTermFrameRows;

    // Where frame k's top row lies in the scrolled text, in rows from the first frame's.
    std::vector<std::int64_t> positions() const {
        std::vector<std::int64_t> at{0};
        for (int c : clicks) at.push_back(at.back() + c * kRowsPerClick);
        return at;
    }
};

// "line N" for N up to 400, scrolled up from the end: the middle columns are blank throughout.
const TerminalRecording kShortLinesUp{"capture/xterm-short-lines-scrolled-up.png", ScrollDirection::Up,
                                      {0, 1, 1, 0, 1, 1, 1, 0, 1, 1}};
// "   N  line number N of the numbered list", scrolled down from the start: every line repeats the
// same words in the same columns.
const TerminalRecording kLongLinesDown{"capture/xterm-long-lines-scrolled-down.png", ScrollDirection::Down,
                                       {1, 1, 0, 1, 1, 1, 1, 0, 1, 1}};
// The long lines in a 60 x 24 xterm (15-pixel font), its bottom 300 rows: the caret blinks (the
// second frame), then three bursts of eight clicks up, each forty lines, far more than a frame.
const TerminalRecording kBursts{"capture/xterm-blinking-caret-then-wheel-bursts.png", ScrollDirection::Up, {0, 8, 8, 8},
                                300};

std::vector<CapturedFrame> terminal_frames(const TerminalRecording& rec) {
    std::ifstream in(std::string(NIMBREL_TEST_FIXTURES_DIR) + "/" + rec.file, std::ios::binary);
    std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), {});
    auto strip = base::decode_png_rgba(png);
    if (!strip || strip->height != rec.rows * (rec.clicks.size() + 1)) return {};
    std::size_t frame_bytes = std::size_t{strip->width} * rec.rows * 4;
    std::vector<CapturedFrame> frames;
    for (std::size_t k = 0; k <= rec.clicks.size(); ++k) {
        auto first = strip->pixels.begin() + static_cast<std::ptrdiff_t>(k * frame_bytes);
        frames.push_back({{first, first + static_cast<std::ptrdiff_t>(frame_bytes)}, strip->width, rec.rows});
    }
    return frames;
}

// As the capture task feeds them: a grab equal to the one before goes to process_unchanged_frame.
std::vector<AppendOutcome> stitch_grabs(Stitcher& s, const std::vector<CapturedFrame>& frames) {
    std::vector<AppendOutcome> outcomes;
    std::optional<std::uint64_t> previous;
    for (const auto& f : frames) {
        auto hash = frame_hash(f.data);
        if (previous && *previous == hash) {
            outcomes.push_back(process_unchanged_frame(s, f, hash).value_or(AppendOutcome{}));
        } else {
            outcomes.push_back(process_frame(s, f));
        }
        previous = hash;
    }
    return outcomes;
}

// The first row of the frame that differs from the canvas at canvas row `at` (text columns
// only), or -1.
int first_differing_row(const Stitcher& s, const CapturedFrame& f, std::int64_t at) {
    std::size_t rb = std::size_t{f.width} * 4;
    std::size_t from = kTermTextFirst * 4;
    std::size_t to = (f.width - kTermScrollBar) * 4;
    for (std::uint32_t r = 0; r < f.height; ++r) {
        std::size_t c = static_cast<std::size_t>(at + r) * rb;
        if (at + r < 0 || c + rb > s.canvas->size()) return static_cast<int>(r);
        if (std::memcmp(s.canvas->data() + c + from, f.data.data() + std::size_t{r} * rb + from, to - from) != 0) {
            return static_cast<int>(r);
        }
    }
    return -1;
}

TEST(TerminalStitching, AScrolledTerminalComesOutWithEveryLineOnceAndInOrder) {
    for (const auto* rec : {&kShortLinesUp, &kLongLinesDown}) {
        SCOPED_TRACE(rec->file);
        auto frames = terminal_frames(*rec);
        ASSERT_EQ(frames.size(), rec->clicks.size() + 1);
        Stitcher s;
        for (const auto& out : stitch_grabs(s, frames)) EXPECT_FALSE(out.gap);
        auto at = rec->positions();
        std::int64_t scrolled = at.back();
        ASSERT_TRUE(s.canvas.has_value());
        EXPECT_EQ(s.direction, rec->direction);
        ASSERT_EQ(s.canvas_height, kTermFrameRows + scrolled) << "the first screen and every scrolled row, once";
        // Every grab is found, whole, where the wheel put it: no row missing, repeated or out of order.
        for (std::size_t k = 0; k < frames.size(); ++k) {
            std::int64_t row = rec->direction == ScrollDirection::Up ? scrolled - at[k] : at[k];
            EXPECT_EQ(first_differing_row(s, frames[k], row), -1) << "frame " << k << " at canvas row " << row;
        }
    }
}

TEST(TerminalStitching, ShiftsBetweenTwoGrabs) {
    struct Case {
        const TerminalRecording* rec;
        std::size_t from;
        std::size_t to;
        std::optional<std::int64_t> shift;
    };
    const Case cases[] = {
        {&kShortLinesUp, 0, 1, 0},     // only the caret blinked
        {&kShortLinesUp, 1, 2, -95},   // one click up: the lines move down
        {&kShortLinesUp, 7, 9, -95},   // a grab with no click between
        {&kShortLinesUp, 2, 5, std::nullopt},  // three clicks: nothing of the first grab is left
        {&kLongLinesDown, 0, 1, 95},
        {&kLongLinesDown, 3, 4, 95},
        {&kLongLinesDown, 1, 0, -95},
        // Two clicks leave 160 - 190 rows in common: none, although every line of the one looks
        // like every line of the other but for its numbers.
        {&kLongLinesDown, 0, 2, std::nullopt},
        {&kLongLinesDown, 5, 7, std::nullopt},
    };
    for (const auto& c : cases) {
        auto frames = terminal_frames(*c.rec);
        ASSERT_GT(frames.size(), std::max(c.from, c.to));
        EXPECT_EQ(find_overlap(frames[c.from], frames[c.to], ScrollDirection::Unknown, 0, 0, nullptr), c.shift)
            << c.rec->file << " frames " << c.from << " -> " << c.to;
    }
}

TEST(TerminalStitching, ReLocalisationFindsOnlyTheRightLine) {
    auto frames = terminal_frames(kLongLinesDown);
    ASSERT_EQ(frames.size(), 11U);
    auto at = kLongLinesDown.positions();
    Stitcher s;
    stitch_grabs(s, {frames.begin(), frames.begin() + 5});
    ASSERT_EQ(s.canvas_height, kTermFrameRows + at[4]);

    // A grab from inside the canvas repairs the chain at its true place.
    auto inside = relocalize_frame(s, frames[2], false);
    EXPECT_EQ(inside, (AppendOutcome{false, false, false}));
    EXPECT_EQ(s.last_shift, at[2] + kTermFrameRows - s.canvas_height);

    // A grab from far below shares every line's words with the canvas but none of its lines: it
    // is placed nowhere in the canvas, and its join is reported.
    auto height = s.canvas_height;
    auto beyond = relocalize_frame(s, frames[10], false);
    EXPECT_EQ(beyond, (AppendOutcome{true, false, true}));
    EXPECT_EQ(s.canvas_height, height + kTermFrameRows);
}

TEST(TerminalStitching, WheelBurstsAreReportedAndABlinkingCaretMakesNoStickyBand) {
    auto frames = terminal_frames(kBursts);
    ASSERT_EQ(frames.size(), 5U);
    const auto& a = frames[0];
    const auto& b = frames[1];
    // Forty lines on, every line's last digit is where it was: not a still view.
    EXPECT_EQ(find_overlap(a, frames[2], ScrollDirection::Unknown, 0, 0, nullptr), std::nullopt);
    EXPECT_EQ(find_overlap(a, b, ScrollDirection::Unknown, 0, 0, nullptr), 0) << "only the caret blinked";

    // As the grabs come: the caret blinks a while (nothing joins to the first frame), then each
    // burst is seen three times.
    Stitcher s;
    auto outcomes = stitch_grabs(s, {a, b, a, b, a, b, frames[2], frames[2], frames[2], frames[3], frames[3],
                                     frames[3], frames[4], frames[4], frames[4]});
    EXPECT_EQ(s.header_rows + s.footer_rows, 0U) << "a blinking caret in a still view makes no band still";
    std::size_t reported = 0;
    for (std::size_t k = 0; k < outcomes.size(); ++k) {
        if (k > 0 && k < 6) {
            EXPECT_FALSE(outcomes[k].appended) << k;
        }
        reported += outcomes[k].gap ? 1 : 0;
    }
    EXPECT_EQ(reported, 3U) << "each burst's join is reported";
    EXPECT_EQ(s.canvas_height, 4 * kBursts.rows) << "and none of them is dropped";
}

TEST(TerminalStitching, WholeLineScrollsThatTheSparseSampleMisses) {
    // At a width of 128 the sparse hash reads columns 0 and 64 of every row, which this page
    // leaves blank or the same after a scroll by whole lines.
    constexpr std::uint32_t w = 128, h = 200, step = 5 * testing::kNumberedLinePitch;
    auto page = testing::numbered_lines({w, h + 6 * step, 40, 120, 64});
    std::vector<CapturedFrame> frames;
    for (std::uint32_t k = 0; k <= 6; ++k) {
        auto first = page.begin() + static_cast<std::ptrdiff_t>(std::size_t{k} * step * w * 4);
        frames.push_back({{first, first + static_cast<std::ptrdiff_t>(std::size_t{h} * w * 4)}, w, h});
    }
    ASSERT_EQ(frame_sparse_hash(frames[0].data), frame_sparse_hash(frames[1].data)) << "the page does what it is for";
    EXPECT_NE(frame_hash(frames[0].data), frame_hash(frames[1].data));
    EXPECT_EQ(find_overlap(frames[0], frames[1], ScrollDirection::Unknown, 0, 0, nullptr), step);

    Stitcher s;
    for (const auto& out : stitch_grabs(s, frames)) EXPECT_FALSE(out.gap);
    ASSERT_EQ(s.canvas_height, h + 6 * step);
    EXPECT_TRUE(std::equal(s.canvas->begin(), s.canvas->end(), page.begin())) << "the page, row for row";
}

TEST(TerminalStitching, FramesThatCannotBeJoinedAreReported) {
    auto frames = terminal_frames(kShortLinesUp);
    ASSERT_EQ(frames.size(), 11U);
    // Three clicks between two grabs, then the user stops: the still picture cannot be placed, so
    // it is added whole, and the session hears of the gap.
    Stitcher s;
    EXPECT_TRUE(process_frame(s, frames[2]).appended);
    EXPECT_FALSE(process_frame(s, frames[5]).appended);
    auto still = process_unchanged_frame(s, frames[5], frame_hash(frames[5].data));
    ASSERT_TRUE(still.has_value());
    EXPECT_EQ(*still, (AppendOutcome{true, false, true}));
    EXPECT_EQ(s.canvas_height, 2 * kTermFrameRows);
}

}  // namespace
}  // namespace nimbrel::capture
