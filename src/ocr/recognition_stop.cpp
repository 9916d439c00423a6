#include "ocr/recognition_stop.hpp"

#include <fmt/format.h>

#include "ocr/text_recognizer.hpp"

namespace nimbrel::ocr {

RecognitionStop recognition_stop_from_now(std::function<bool()> cancelled) {
    return {std::chrono::steady_clock::now() + kRecognitionTimeLimit, kRecognitionTimeLimit, std::move(cancelled)};
}

std::string recognition_timeout_text(std::chrono::seconds limit) {
    return fmt::format("Text recognition took longer than {} seconds and was stopped: try a smaller picture",
                       limit.count());
}

void check_recognition_stop(const RecognitionStop& stop) {
    if (std::chrono::steady_clock::now() >= stop.deadline) throw OcrError(recognition_timeout_text(stop.limit));
    if (stop.cancelled && stop.cancelled()) throw OcrError(std::string(kRecognitionCancelledText));
}

}  // namespace nimbrel::ocr
