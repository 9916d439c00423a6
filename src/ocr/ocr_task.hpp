#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "ocr/ocr_region.hpp"
#include "ocr/text_recognizer.hpp"

// One recognition from the page's Base64 text to the sorted regions, and the availability
// question; both run on the blocking pool.
namespace nimbrel::ocr {

inline constexpr std::string_view kNoLanguagesText = "No OCR language packs installed on this system";

// Whether any recognition language is installed in the folder.
bool ocr_languages_available(TextRecognizer& recognizer, const std::string& data_dir);

// Throws OcrError with the failure text, also when it gives up early (see RecognitionStop).
std::vector<OcrRegion> run_ocr_task(TextRecognizer& recognizer, std::string_view base64, const std::string& data_dir,
                                    std::string_view ui_locale, const RecognitionStop& stop = {});

// The regions of the engine's lines in an image of the given size: blank lines and lines
// without an area inside the picture dropped, boxes as fractions clamped to the picture,
// confidence 0..1, sorted.
std::vector<OcrRegion> regions_from_lines(const std::vector<RecognizedLine>& lines, std::uint32_t width,
                                          std::uint32_t height);

}  // namespace nimbrel::ocr
