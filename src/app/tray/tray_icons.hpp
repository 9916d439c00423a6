#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/tray.hpp"

// The tray icon's pictures: a black glyph (a clipboard with two text lines and a four-pointed
// sparkle) on a transparent ground, and the same glyph with a red update dot at its top-right
// corner. Both are drawn here at 44 x 44 and kept as PNG; a dark panel gets a whitened copy.
namespace nimbrel::app::tray {

inline constexpr std::uint32_t kIconSize = 44;
// The update dot's colour; whitening leaves it alone.
inline constexpr std::uint8_t kBadgeRed[3] = {255, 59, 48};

// The stored pictures, as PNG files of 8-bit RGBA.
const std::vector<std::uint8_t>& normal_icon_png();
const std::vector<std::uint8_t>& badge_icon_png();

// The whitening rule on 8-bit RGBA pixels, in place: every pixel with some opacity whose red is
// at most 60, or whose green and blue together reach its red, becomes white with its opacity
// kept; strongly red pixels (the dot) and fully transparent ones stay as they are.
void whiten_pixels(std::span<std::uint8_t> rgba);
// The picture for a dark panel: decoded, whitened, encoded again at the same size. No value when
// the bytes are not a PNG or the result cannot be encoded.
std::optional<std::vector<std::uint8_t>> whiten_icon_for_dark_taskbar(std::span<const std::uint8_t> png);

// PNG bytes to the tray's picture; no value when they do not decode.
std::optional<platform::TrayImage> decode_tray_image(std::span<const std::uint8_t> png);

}  // namespace nimbrel::app::tray
