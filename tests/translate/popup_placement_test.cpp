#include <gtest/gtest.h>

#include "translate/popup.hpp"

namespace nimbrel::translate {
namespace {

platform::MonitorInfo monitor(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::optional<double> scale) {
    platform::MonitorInfo m;
    m.rect = {x, y, w, h};
    m.work = m.rect;
    m.scale = scale;
    return m;
}

TEST(TranslatePopupPlacement, SizeAndPositionOnTheMonitor) {
    using Wanted = std::optional<std::pair<std::int32_t, std::int32_t>>;
    struct Case {
        const char* what;
        platform::MonitorInfo monitor;
        Wanted wanted;
        std::int32_t x, y, width, height;
    } cases[] = {
        {"default offset, widest popup", monitor(0, 0, 1920, 1080, 1.0), {}, 96, 96, 560, 320},
        {"scaled offset and size on a monitor left of the primary", monitor(-2560, 0, 2560, 1440, 2.0), {}, -2368, 192, 896, 640},
        {"fractional scale", monitor(0, 0, 1920, 1080, 1.5), {}, 144, 144, 672, 480},
        {"no scale counts as 1", monitor(0, 0, 1920, 1080, std::nullopt), {}, 96, 96, 560, 320},
        {"a zero scale counts as 1", monitor(0, 0, 1920, 1080, 0.0), {}, 96, 96, 560, 320},
        {"width from the monitor's width", monitor(1920, 0, 1366, 768, 1.0), {}, 2016, 96, 478, 320},
        {"a saved place inside is kept", monitor(1920, 0, 1366, 768, 1.0), Wanted{{2500, 300}}, 2500, 300, 478, 320},
        {"past the right and bottom edges", monitor(1920, 0, 1366, 768, 1.0), Wanted{{3200, 700}}, 2808, 448, 478, 320},
        {"left of and above the monitor", monitor(1920, 0, 1366, 768, 1.0), Wanted{{-50, -50}}, 1920, 0, 478, 320},
        {"a place from a far-off monitor", monitor(0, 0, 1920, 1080, 1.0), Wanted{{-2000, 5000}}, 0, 760, 560, 320},
        {"a monitor smaller than the popup: its top-left corner", monitor(0, 0, 400, 300, 1.0), Wanted{{100, 100}}, 0, 0, 440, 320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = place_popup(c.monitor, c.wanted);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
    }
}

TEST(TranslatePopupPlacement, ResizeRequestsAreClampedToTheMonitor) {
    struct Case {
        const char* what;
        std::optional<platform::MonitorInfo> monitor;
        double width, height;
        double want_width, want_height;
    } cases[] = {
        {"no monitor: the minimum", std::nullopt, 100, 100, 360, 200},
        {"no monitor: the maximum", std::nullopt, 1000, 2000, 560, 900},
        {"no monitor: inside the limits", std::nullopt, 400, 300, 400, 300},
        {"large monitor: the fixed maximum", monitor(0, 0, 1920, 1080, 1.0), 700, 1000, 560, 900},
        {"height from the monitor's height", monitor(0, 0, 1366, 768, 1.0), 500, 800, 500, 652.8},
        {"small monitor: the width's lower bound", monitor(0, 0, 800, 600, 1.0), 500, 600, 440, 510},
        {"tiny monitor: the height's lower bound", monitor(0, 0, 640, 400, 1.0), 500, 600, 440, 420},
        {"scale 2 in logical pixels", monitor(-2560, 0, 2560, 1440, 2.0), 600, 700, 560, 612},
        {"a scale below 1 counts as 1", monitor(0, 0, 1000, 500, 0.5), 999, 999, 450, 425},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [w, h] = clamp_popup_size(c.width, c.height, c.monitor);
        EXPECT_DOUBLE_EQ(w, c.want_width);
        EXPECT_DOUBLE_EQ(h, c.want_height);
    }
}

TEST(TranslatePopupPlacement, MonitorKeyNamesSizeAndOrigin) {
    EXPECT_EQ(monitor_key(monitor(-2560, 0, 2560, 1440, 2.0)), "2560x1440@-2560,0");
    EXPECT_EQ(monitor_key(monitor(0, 0, 1920, 1080, std::nullopt)), "1920x1080@0,0");
}

// The window reports where it was built (0,0) before the move to (96,96) lands: that report is not
// a drag, and saving it would open the popup at the corner from then on.
TEST(TranslatePopupPlacement, OnlyPositionsTheUserChoseCountAsMoves) {
    const std::optional<OwnPopupPlacement> placing = OwnPopupPlacement{96, 96, 1000};
    struct Case {
        const char* what;
        std::optional<OwnPopupPlacement> placing;
        std::int32_t x, y;
        std::int64_t now_ms;
        PopupMove want;
    };
    const Case cases[] = {
        {"no placement under way: a drag", std::nullopt, 0, 0, 1000, PopupMove::UserMove},
        {"the window still where it was built", placing, 0, 0, 1100, PopupMove::OwnPlacementOnItsWay},
        {"the placement reported", placing, 96, 96, 1200, PopupMove::OwnPlacementArrived},
        {"the placement reported late", placing, 96, 96, 1000 + kOwnPlacementSettleMs + 500,
         PopupMove::OwnPlacementArrived},
        {"elsewhere after the settle time: the user's", placing, 300, 200, 1000 + kOwnPlacementSettleMs,
         PopupMove::UserMove},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(classify_popup_move(c.placing, c.x, c.y, c.now_ms), c.want);
    }
}

}  // namespace
}  // namespace nimbrel::translate
