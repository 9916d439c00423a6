#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

// One recognised line as the image pages receive it.
namespace nimbrel::ocr {

struct OcrRegion {
    std::string text;  // never empty
    double x = 0;      // left edge, fraction of the picture's width
    double y = 0;      // top edge, fraction of the picture's height
    double width = 0;
    double height = 0;
    double confidence = 1.0;  // 0..1
};

// {"text","x","y","width","height","confidence"} in that order.
nlohmann::ordered_json region_json(const OcrRegion& region);
nlohmann::ordered_json regions_json(const std::vector<OcrRegion>& regions);

// Stable sort by top, then left; exact comparison, so lines of one visual row with slightly
// different tops keep the order of their tops.
void sort_ocr_regions(std::vector<OcrRegion>& regions);

}  // namespace nimbrel::ocr
