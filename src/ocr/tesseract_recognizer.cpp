#include "ocr/tesseract_recognizer.hpp"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <chrono>
#include <cstring>
#include <string_view>

#include "ocr/gray_pix.hpp"
#include "ocr/ocr_image.hpp"
#include "ocr/ocr_languages.hpp"

namespace nimbrel::ocr {
namespace {

// Engines kept loaded per folder and language set between calls.
constexpr std::size_t kIdleEngines = 2;

PixPtr to_pix(const GrayImage& image) {
    auto pix = gray_pix(image);
    if (!pix) throw OcrError("OCR recognition failed: out of memory for the picture");
    return pix;
}

// The engine asks this before each word, and the results are read line by line after it: true
// ends the recognition there. The deadline is looked at every time, the asker (a lock and a
// window lookup) at most every 50 ms.
struct StopWatch {
    const RecognitionStop* stop = nullptr;
    std::chrono::steady_clock::time_point next_ask{};
    bool timed_out = false;
    bool cancelled = false;

    bool stop_now() {
        const auto now = std::chrono::steady_clock::now();
        if (now >= stop->deadline) {
            timed_out = true;
        } else if (stop->cancelled && now >= next_ask) {
            next_ask = now + std::chrono::milliseconds(50);
            cancelled = stop->cancelled();
        }
        return timed_out || cancelled;
    }
    static bool on_word(void* self, int /*words*/) { return static_cast<StopWatch*>(self)->stop_now(); }
};

// The engine's left-to-right result iterator walks the page once; the one it hands out reorders
// words for right-to-left scripts and, to do so, walks back through the paragraph at every step
// (quadratic: 18 s for the 1,200 lines of a dense 4096 x 4096 picture, against 10 ms).
struct Api final : tesseract::TessBaseAPI {
    using TessBaseAPI::GetLTRIterator;
};

// Language codes of scripts written right to left: their lines need the reordering iterator.
bool right_to_left(const std::string& languages) {
    static constexpr std::string_view kCodes[] = {"ara", "heb", "fas", "urd", "yid", "pus", "snd", "uig", "syr", "div"};
    std::size_t start = 0;
    while (start <= languages.size()) {
        const auto plus = languages.find('+', start);
        const auto code = std::string_view(languages).substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        for (auto c : kCodes) {
            if (code == c) return true;
        }
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return false;
}

// The recognised lines with their words' boxes (in the picture's own pixels), line by line until
// the stop says so: true when it did. Either iterator: their text methods are not virtual.
template <class Iterator>
bool read_lines(Iterator* it, int factor, StopWatch& watch, std::vector<RecognizedLine>& lines) {
    if (!it || it->Empty(tesseract::RIL_TEXTLINE)) return false;
    do {
        if (watch.stop_now()) return true;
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
    return false;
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
    Engine engine(new Api());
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
                                                           const GrayImage& image, const RecognitionStop& stop) {
    const std::string key = data_dir + '\n' + languages;
    auto engine = take(key, data_dir, languages);
    check_recognition_stop(stop);

    const int factor = upscale_factor(image.width, image.height);
    auto pix = to_pix(image);
    if (factor == 2) {
        PixPtr big(pixScaleGray2xLI(pix.get()));
        if (big) pix = std::move(big);
    }
    engine->SetImage(pix.get());
    pix.reset();
    engine->SetSourceResolution(96 * factor);
    StopWatch watch{&stop};
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &StopWatch::on_word;
    monitor.cancel_this = &watch;
    const int recognized = engine->Recognize(&monitor);
    if (watch.timed_out || watch.cancelled || recognized != 0) {
        engine->Clear();
        // An engine stopped between words is as good as any after Clear().
        give_back(key, std::move(engine));
        if (watch.timed_out) throw OcrError(recognition_timeout_text(stop.limit));
        if (watch.cancelled) throw OcrError(std::string(kRecognitionCancelledText));
        throw OcrError("OCR recognition failed: the engine could not read the picture");
    }

    std::vector<RecognizedLine> lines;
    bool stopped = false;
    if (right_to_left(languages)) {
        std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
        stopped = read_lines(it.get(), factor, watch, lines);
    } else {
        std::unique_ptr<tesseract::LTRResultIterator> it(static_cast<Api&>(*engine).GetLTRIterator());
        stopped = read_lines(it.get(), factor, watch, lines);
    }
    engine->Clear();
    give_back(key, std::move(engine));
    if (stopped) {
        throw OcrError(watch.timed_out ? recognition_timeout_text(stop.limit) : std::string(kRecognitionCancelledText));
    }
    return lines;
}

}  // namespace nimbrel::ocr
