#pragma once
#include <leptonica/allheaders.h>

#include <memory>

#include "ocr/text_recognizer.hpp"

// Grey images as the picture library's own 8-bit pictures, for its image operations and for the
// engine, which reads only those.
namespace nimbrel::ocr {

struct PixDeleter {
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// The image as an 8-bit picture of the same size; null when it cannot be made (out of memory).
PixPtr gray_pix(const GrayImage& image);

}  // namespace nimbrel::ocr
