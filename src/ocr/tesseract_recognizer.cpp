#include "ocr/tesseract_recognizer.hpp"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstring>

#include "ocr/ocr_image.hpp"
#include "ocr/ocr_languages.hpp"

namespace nimbrel::ocr {
namespace {

// Engines kept loaded per folder and language set between calls.
constexpr std::size_t kIdleEngines = 2;

struct PixDeleter {
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

PixPtr to_pix(const GrayImage& image) {
    PixPtr pix(pixCreate(static_cast<l_int32>(image.width), static_cast<l_int32>(image.height), 8));
    if (!pix) throw OcrError("OCR recognition failed: out of memory for the picture");
    l_uint32* data = pixGetData(pix.get());
    const l_int32 wpl = pixGetWpl(pix.get());
    for (std::uint32_t y = 0; y < image.height; ++y) {
        l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        const auto* row = image.pixels.data() + static_cast<std::size_t>(y) * image.width;
        for (std::uint32_t x = 0; x < image.width; ++x) SET_DATA_BYTE(line, x, row[x]);
    }
    return pix;
}

}  // namespace

void TesseractRecognizer::EngineDeleter::operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
}

TesseractRecognizer::TesseractRecognizer() = default;
TesseractRecognizer::~TesseractRecognizer() = default;

std::vector<std::string> TesseractRecognizer::installed_languages(const std::string& data_dir) {
    return list_traineddata(data_dir);
}

TesseractRecognizer::Engine TesseractRecognizer::take(const std::string& key, const std::string& data_dir,
                                                      const std::string& languages) {
    {
        std::lock_guard lock(mutex_);
        auto& idle = idle_[key];
        if (!idle.empty()) {
            auto engine = std::move(idle.back());
            idle.pop_back();
            return engine;
        }
    }
    Engine engine(new tesseract::TessBaseAPI());
    if (engine->Init(data_dir.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        throw OcrError("OCR engine creation failed: the data for " + languages + " in " + data_dir + " could not be loaded");
    }
    // Screenshots hold scattered labels as much as paragraphs: automatic layout without the
    // orientation pass.
    engine->SetPageSegMode(tesseract::PSM_AUTO);
    return engine;
}

void TesseractRecognizer::give_back(const std::string& key, Engine engine) {
    std::lock_guard lock(mutex_);
    auto& idle = idle_[key];
    if (idle.size() < kIdleEngines) idle.push_back(std::move(engine));
}

std::vector<RecognizedLine> TesseractRecognizer::recognize(const std::string& data_dir, const std::string& languages,
                                                           const GrayImage& image) {
    const std::string key = data_dir + '\n' + languages;
    auto engine = take(key, data_dir, languages);

    const int factor = upscale_factor(image.width, image.height);
    auto pix = to_pix(image);
    if (factor == 2) {
        PixPtr big(pixScaleGray2xLI(pix.get()));
        if (big) pix = std::move(big);
    }
    engine->SetImage(pix.get());
    engine->SetSourceResolution(96 * factor);
    if (engine->Recognize(nullptr) != 0) {
        engine->Clear();
        throw OcrError("OCR recognition failed: the engine could not read the picture");
    }

    std::vector<RecognizedLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
    if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
        do {
            RecognizedLine line;
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (text) line.text = text.get();
            line.confidence = it->Confidence(tesseract::RIL_TEXTLINE);
            // The words of this line: the line's box is their union.
            do {
                int l = 0, t = 0, r = 0, b = 0;
                if (it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) {
                    line.words.push_back({l / factor, t / factor, (r + factor - 1) / factor, (b + factor - 1) / factor});
                }
                if (it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD)) break;
            } while (it->Next(tesseract::RIL_WORD));
            lines.push_back(std::move(line));
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    it.reset();
    engine->Clear();
    give_back(key, std::move(engine));
    return lines;
}

}  // namespace nimbrel::ocr
