#include "app/tray/tray_icons.hpp"

#include <algorithm>
#include <cmath>

#include "base/png_codec.hpp"

namespace nimbrel::app::tray {
namespace {

constexpr int kSamples = 4;  // per axis, for smooth edges

double rounded_rect_distance(double px, double py, double x0, double y0, double x1, double y1, double r) {
    // Signed distance to a rectangle with rounded corners (negative inside).
    double cx = (x0 + x1) / 2;
    double cy = (y0 + y1) / 2;
    double hx = (x1 - x0) / 2 - r;
    double hy = (y1 - y0) / 2 - r;
    double qx = std::abs(px - cx) - hx;
    double qy = std::abs(py - cy) - hy;
    double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    double inside = std::min(std::max(qx, qy), 0.0);
    return outside + inside - r;
}

// A four-pointed star with concave sides (an astroid) of the given reach.
bool in_sparkle(double px, double py, double cx, double cy, double reach) {
    double dx = std::abs(px - cx) / reach;
    double dy = std::abs(py - cy) / reach;
    return std::sqrt(dx) + std::sqrt(dy) <= 1.0;
}

constexpr double kSparkleX = 33.5;
constexpr double kSparkleY = 33.5;
constexpr double kSparkleReach = 9.5;
constexpr double kDotX = 36.5;
constexpr double kDotY = 7.5;
constexpr double kDotRadius = 6.0;

// Whether a point of the canvas belongs to the glyph.
bool in_glyph(double px, double py, bool badge) {
    if (in_sparkle(px, py, kSparkleX, kSparkleY, kSparkleReach)) return true;
    // The sparkle and the dot stand free of the board: a clear gap around each.
    if (in_sparkle(px, py, kSparkleX, kSparkleY, kSparkleReach + 3.5)) return false;
    if (badge && std::hypot(px - kDotX, py - kDotY) <= kDotRadius + 2.0) return false;
    // The board: an outline 3 px wide.
    double board = rounded_rect_distance(px, py, 7, 8, 33, 41, 4.5);
    if (board <= 0 && board > -3) return true;
    // The clip at the top edge.
    if (rounded_rect_distance(px, py, 14, 4, 26, 11.5, 2.5) <= 0) return true;
    // Two text lines.
    if (rounded_rect_distance(px, py, 12.5, 18, 27.5, 21, 1.5) <= 0) return true;
    if (rounded_rect_distance(px, py, 12.5, 25.5, 22.5, 28.5, 1.5) <= 0) return true;
    return false;
}

std::vector<std::uint8_t> draw(bool badge) {
    std::vector<std::uint8_t> rgba(kIconSize * kIconSize * 4, 0);
    for (std::uint32_t y = 0; y < kIconSize; ++y) {
        for (std::uint32_t x = 0; x < kIconSize; ++x) {
            int glyph = 0;
            int dot = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    double px = x + (sx + 0.5) / kSamples;
                    double py = y + (sy + 0.5) / kSamples;
                    if (badge && std::hypot(px - kDotX, py - kDotY) <= kDotRadius) {
                        ++dot;
                    } else if (in_glyph(px, py, badge)) {
                        ++glyph;
                    }
                }
            }
            auto* p = &rgba[(y * kIconSize + x) * 4];
            constexpr int total = kSamples * kSamples;
            if (dot > 0) {
                // Straight alpha: the dot's edge keeps its red, so whitening never touches it.
                p[0] = kBadgeRed[0];
                p[1] = kBadgeRed[1];
                p[2] = kBadgeRed[2];
                p[3] = static_cast<std::uint8_t>((dot * 255 + total / 2) / total);
            } else if (glyph > 0) {
                p[3] = static_cast<std::uint8_t>((glyph * 255 + total / 2) / total);
            }
        }
    }
    return rgba;
}

std::vector<std::uint8_t> encode(bool badge) {
    auto pixels = draw(badge);
    auto png = base::encode_rgba_png(kIconSize, kIconSize, pixels);
    return png ? std::move(*png) : std::vector<std::uint8_t>{};
}

}  // namespace

const std::vector<std::uint8_t>& normal_icon_png() {
    static const std::vector<std::uint8_t> png = encode(false);
    return png;
}

const std::vector<std::uint8_t>& badge_icon_png() {
    static const std::vector<std::uint8_t> png = encode(true);
    return png;
}

void whiten_pixels(std::span<std::uint8_t> rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        std::uint8_t r = rgba[i];
        unsigned gb = unsigned{rgba[i + 1]} + unsigned{rgba[i + 2]};
        if (rgba[i + 3] == 0) continue;
        if (r <= 60 || gb >= r) {
            rgba[i] = 255;
            rgba[i + 1] = 255;
            rgba[i + 2] = 255;
        }
    }
}

std::optional<std::vector<std::uint8_t>> whiten_icon_for_dark_taskbar(std::span<const std::uint8_t> png) {
    auto image = base::decode_png_rgba(png);
    if (!image) return std::nullopt;
    whiten_pixels(image->pixels);
    return base::encode_rgba_png(image->width, image->height, image->pixels);
}

std::optional<platform::TrayImage> decode_tray_image(std::span<const std::uint8_t> png) {
    auto image = base::decode_png_rgba(png);
    if (!image) return std::nullopt;
    return platform::TrayImage{image->width, image->height, std::move(image->pixels)};
}

}  // namespace nimbrel::app::tray
