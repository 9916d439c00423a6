#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace nimbrel::ocr {

// When a recognition gives up before its end: at its deadline, or when the one who asked no
// longer waits (its page went away). `cancelled` is asked now and then, from the recognising
// thread; empty: never.
struct RecognitionStop {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::chrono::seconds limit{0};  // the time the deadline allows, for the text
    std::function<bool()> cancelled;
};

// How long one recognition may take: a picture within the pixel budget takes seconds even on a
// busy machine; past this the engine is stopped between two words.
inline constexpr std::chrono::seconds kRecognitionTimeLimit{30};
// A recognition asked now: the time limit from now, and the asker who may give up.
RecognitionStop recognition_stop_from_now(std::function<bool()> cancelled = {});

// The failure texts of a recognition that gave up.
std::string recognition_timeout_text(std::chrono::seconds limit);
inline constexpr std::string_view kRecognitionCancelledText = "Text recognition was cancelled: its window closed";
// Throws OcrError (text_recognizer.hpp) with the matching text when the deadline has passed or
// the asker gave up.
void check_recognition_stop(const RecognitionStop& stop);

}  // namespace nimbrel::ocr
