#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ocr/recognition_stop.hpp"

// The recognition engine behind text recognition: the real one reads tesseract's data, tests
// script their own.
namespace nimbrel::ocr {

// A failure whose text goes to the page as it is.
class OcrError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 8-bit grey pixels, rows top first, dark text on a light ground.
struct GrayImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// A box in pixels of the image given to the engine; right and bottom exclusive.
struct PixelBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct RecognizedLine {
    std::string text;  // UTF-8, as the engine gives it (may end in line feeds)
    std::vector<PixelBox> words;
    float confidence = 0;  // 0..100
};

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // The language codes whose data the folder holds ("eng", "chi_sim", ...), sorted.
    virtual std::vector<std::string> installed_languages(const std::string& data_dir) = 0;
    // Recognises the lines of the image with the languages ("jpn+eng"); throws OcrError, also
    // when it stops early (see RecognitionStop).
    virtual std::vector<RecognizedLine> recognize(const std::string& data_dir, const std::string& languages,
                                                  const GrayImage& image, const RecognitionStop& stop) = 0;
};

}  // namespace nimbrel::ocr
