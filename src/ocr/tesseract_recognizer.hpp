#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ocr/text_recognizer.hpp"

namespace tesseract {
class TessBaseAPI;
}

namespace nimbrel::ocr {

// Recognition with libtesseract. An engine is not thread-safe and costs a few hundred
// milliseconds to load, so each thread takes an engine of its own from the idle ones, loaded
// once for its folder and languages, and gives it back when done; a few stay loaded between
// calls (the blocking pool lets idle threads go, the engines outlive them).
class TesseractRecognizer final : public TextRecognizer {
public:
    TesseractRecognizer();
    ~TesseractRecognizer() override;

    std::vector<std::string> installed_languages(const std::string& data_dir) override;
    std::vector<RecognizedLine> recognize(const std::string& data_dir, const std::string& languages,
                                          const GrayImage& image, const RecognitionStop& stop) override;

private:
    struct EngineDeleter {
        void operator()(tesseract::TessBaseAPI* api) const;
    };
    using Engine = std::unique_ptr<tesseract::TessBaseAPI, EngineDeleter>;
    Engine take(const std::string& key, const std::string& data_dir, const std::string& languages);
    void give_back(const std::string& key, Engine engine);

    std::mutex mutex_;
    std::map<std::string, std::vector<Engine>> idle_;
};

}  // namespace nimbrel::ocr
