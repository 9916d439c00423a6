#include "clipboard/clip_thumbnail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "base/png_codec.hpp"
#include "base/rgba_resample.hpp"
#include "clipboard/clip_images.hpp"
#include "store_test_support.hpp"

namespace nimbrel::clipboard {
namespace {

// At these heights the scaler the program used before aborted for 830 widths between 481 and 752
// (602 x 128 among them), at the copy and then at every start. Every width of that stretch is
// scaled, and every 16th up to 1,920.
TEST(ClipThumbnail, EveryWidthWhereTheOldScalerAbortedIsScaledToItsSize) {
    const std::array<std::uint8_t, 4> colour = {30, 144, 255, 200};
    // One buffer large enough for every size: the scaler reads width x height pixels of it.
    base::RgbaImage source{0, 0, {}};
    for (std::size_t i = 0; i < std::size_t{1920} * 631; ++i) source.pixels.insert(source.pixels.end(), colour.begin(), colour.end());
    std::vector<std::uint32_t> widths;
    for (std::uint32_t w = 481; w <= 752; ++w) widths.push_back(w);
    for (std::uint32_t w = 753; w <= 1920; w += 16) widths.push_back(w);
    widths.push_back(1920);
    for (std::uint32_t height : {90u, 128u, 300u, 631u}) {
        for (std::uint32_t width : widths) {
            source.width = width;
            source.height = height;
            const auto size = thumbnail_size(width, height);
            ASSERT_EQ(std::max(size.width, size.height), kThumbnailMaxSide) << width << "x" << height;
            const auto out = base::resample_rgba_triangle(source, size.width, size.height);
            ASSERT_TRUE(out) << width << "x" << height;
            ASSERT_EQ(out->width, size.width);
            ASSERT_EQ(out->height, size.height);
            for (std::size_t i = 0; i < out->pixels.size(); i += 4) {
                ASSERT_TRUE(std::equal(colour.begin(), colour.end(), out->pixels.data() + i))
                    << width << "x" << height << " at " << i / 4;
            }
        }
    }
}

TEST(ClipThumbnail, APictureOf602By128BecomesA480By102Png) {
    test::TempDir dir;
    const auto png = test::pattern_png(602, 128);
    const auto thumb = make_thumbnail(png, 7);
    const auto header = base::read_png_header(thumb);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 480u);
    EXPECT_EQ(header->height, 102u);
    const auto file = dir / "602x128.thumb.png";
    write_cache_file(file, thumb);
    EXPECT_EQ(test::pngcheck_problem(file), "");
}

TEST(ClipThumbnail, SizeKeepsTheShapeAndNeverReachesZero) {
    struct Case {
        std::uint32_t w, h, tw, th;
    };
    const Case cases[] = {{602, 128, 480, 102}, {4000, 10, 480, 1}, {1, 67'108'864, 1, 480}, {67'108'864, 1, 480, 1},
                          {16384, 16384, 480, 480}, {481, 481, 480, 480}, {1000, 2000, 240, 480}, {963, 481, 480, 240}};
    for (const auto& c : cases) {
        const auto size = thumbnail_size(c.w, c.h);
        EXPECT_EQ(size.width, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(size.height, c.th) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace nimbrel::clipboard
