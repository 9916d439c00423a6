#pragma once
#include <cstdint>
#include <span>

#include "ocr/text_recognizer.hpp"

// Turning an image file into what the engine reads best: grey pixels, dark text on a light
// ground, within the size the engine handles.
namespace nimbrel::ocr {

// Larger pictures are scaled down (keeping the aspect) before recognition: no side above
// kMaxDimension and no more than kMaxRecognitionPixels, what the engine gets through in seconds
// and a few hundred megabytes (4096 x 4096; screens up to 5K stay whole, smaller pictures are
// enlarged twice within it). The engine's time and memory grow with the pixels: an 8192 x 8192
// picture took over a minute and above a gigabyte.
inline constexpr std::uint32_t kMaxDimension = 8000;
inline constexpr std::uint64_t kMaxRecognitionPixels = 4096ULL * 4096ULL;

// The factor a picture of this size is scaled by before recognition: 1, or below 1 to keep
// within both limits.
double recognition_scale(std::uint32_t width, std::uint32_t height);

// Decodes PNG, JPEG, BMP, GIF, TIFF or WebP bytes to grey, transparent parts over white, scaled
// down by recognition_scale. Throws OcrError with "Image decode failed: ..." or "Image has zero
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
