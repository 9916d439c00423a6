#include "ocr/ocr_region.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace nimbrel::ocr {

nlohmann::ordered_json region_json(const OcrRegion& region) {
    nlohmann::ordered_json out;
    out["text"] = region.text;
    out["x"] = region.x;
    out["y"] = region.y;
    out["width"] = region.width;
    out["height"] = region.height;
    out["confidence"] = region.confidence;
    return out;
}

nlohmann::ordered_json regions_json(const std::vector<OcrRegion>& regions) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& r : regions) out.push_back(region_json(r));
    return out;
}

void sort_ocr_regions(std::vector<OcrRegion>& regions) {
    std::stable_sort(regions.begin(), regions.end(), [](const OcrRegion& a, const OcrRegion& b) {
        if (a.y < b.y) return true;
        if (b.y < a.y) return false;
        return a.x < b.x;
    });
}

}  // namespace nimbrel::ocr
