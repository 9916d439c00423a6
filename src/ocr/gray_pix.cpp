#include "ocr/gray_pix.hpp"

#include <cstddef>

namespace nimbrel::ocr {

PixPtr gray_pix(const GrayImage& image) {
    PixPtr pix(pixCreate(static_cast<l_int32>(image.width), static_cast<l_int32>(image.height), 8));
    if (!pix) return pix;
    l_uint32* data = pixGetData(pix.get());
    const l_int32 wpl = pixGetWpl(pix.get());
    for (std::uint32_t y = 0; y < image.height; ++y) {
        l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        const auto* row = image.pixels.data() + static_cast<std::size_t>(y) * image.width;
        for (std::uint32_t x = 0; x < image.width; ++x) SET_DATA_BYTE(line, x, row[x]);
    }
    return pix;
}

}  // namespace nimbrel::ocr
