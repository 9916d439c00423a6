#include "ocr/ocr_task.hpp"

#include <algorithm>
#include <limits>

#include "base/base64.hpp"
#include "ocr/ocr_image.hpp"
#include "ocr/ocr_languages.hpp"

namespace nimbrel::ocr {
namespace {

std::string trimmed(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

bool ocr_languages_available(TextRecognizer& recognizer, const std::string& data_dir) {
    return !recognizer.installed_languages(data_dir).empty();
}

std::vector<OcrRegion> regions_from_lines(const std::vector<RecognizedLine>& lines, std::uint32_t width,
                                          std::uint32_t height) {
    std::vector<OcrRegion> regions;
    if (width == 0 || height == 0) return regions;
    const double w = width, h = height;
    for (const auto& line : lines) {
        auto text = trimmed(line.text);
        if (text.empty()) continue;
        double min_x = std::numeric_limits<double>::max(), min_y = min_x;
        double max_x = std::numeric_limits<double>::lowest(), max_y = max_x;
        for (const auto& word : line.words) {
            if (word.right <= word.left || word.bottom <= word.top) continue;
            min_x = std::min(min_x, static_cast<double>(word.left));
            min_y = std::min(min_y, static_cast<double>(word.top));
            max_x = std::max(max_x, static_cast<double>(word.right));
            max_y = std::max(max_y, static_cast<double>(word.bottom));
        }
        if (!(min_x < max_x) || !(min_y < max_y)) continue;
        const double left = std::clamp(min_x / w, 0.0, 1.0), right = std::clamp(max_x / w, 0.0, 1.0);
        const double top = std::clamp(min_y / h, 0.0, 1.0), bottom = std::clamp(max_y / h, 0.0, 1.0);
        if (!(left < right) || !(top < bottom)) continue;
        OcrRegion region;
        region.text = std::move(text);
        region.x = left;
        region.y = top;
        region.width = right - left;
        region.height = bottom - top;
        region.confidence = std::clamp(static_cast<double>(line.confidence) / 100.0, 0.0, 1.0);
        regions.push_back(std::move(region));
    }
    sort_ocr_regions(regions);
    return regions;
}

std::vector<OcrRegion> run_ocr_task(TextRecognizer& recognizer, std::string_view base64, const std::string& data_dir,
                                    std::string_view ui_locale, const RecognitionStop& stop) {
    check_recognition_stop(stop);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = base::base64_decode(base64);
    } catch (const base::Base64Error& e) {
        throw OcrError(std::string("Base64 decode failed: ") + e.what());
    }
    auto image = decode_for_ocr(bytes);
    bytes = {};
    const auto languages = choose_languages(recognizer.installed_languages(data_dir), ui_locale);
    if (!languages) throw OcrError(std::string(kNoLanguagesText));
    normalise_polarity(image);
    check_recognition_stop(stop);
    const auto lines = recognizer.recognize(data_dir, *languages, image, stop);
    return regions_from_lines(lines, image.width, image.height);
}

}  // namespace nimbrel::ocr
