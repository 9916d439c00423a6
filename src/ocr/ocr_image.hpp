#pragma once
#include <cstdint>
#include <span>

#include "ocr/text_recognizer.hpp"

// Turning an image file into what the engine reads best: grey pixels, dark text on a light
// ground, within the size the engine handles.
namespace nimbrel::ocr {

// Larger pictures are scaled down (keeping the aspect) before recognition.
inline constexpr std::uint32_t kMaxDimension = 8000;

// Decodes PNG, JPEG, BMP, GIF, TIFF or WebP bytes to grey, transparent parts over white, scaled
// down to kMaxDimension. Throws OcrError with "Image decode failed: ..." or "Image has zero
// dimension".
GrayImage decode_for_ocr(std::span<const std::uint8_t> bytes);

// The engine reads dark text on light grounds; screenshots of dark themes, buttons and title
// bars have it the other way round. Every dark ground (a solid dark area, not a stroke of text)
// is inverted together with the text inside it, up to its own edges: a light area inside it
// (a field in a dark window) keeps its polarity. Inverting by fixed tiles instead cut letters
// in half wherever a tile straddled a dark edge.
void normalise_polarity(GrayImage& image);

// How much to enlarge before recognition: screen text is small (an x-height of 6 to 8 pixels
// at 96 dpi) and reads far better twice as large, but a picture already above 2000 pixels is
// likely HiDPI and costs four times as much when doubled.
int upscale_factor(std::uint32_t width, std::uint32_t height);

}  // namespace nimbrel::ocr
