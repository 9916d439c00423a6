#pragma once
#include <array>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "framework/app.hpp"
#include "framework/command.hpp"
#include "ocr/text_recognizer.hpp"

namespace nimbrel::ocr {

// The recognition engine the commands use (managed state).
struct OcrService {
    std::shared_ptr<TextRecognizer> recognizer;
};

// Registers the tesseract engine.
void start_ocr(framework::App& app);

nlohmann::json cmd_ocr_available(framework::CommandContext& ctx);
nlohmann::json cmd_recognize_text(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 2> kOcrCommands = {{
    {"ocr_available", framework::CommandMode::Async, &framework::command_entry<&cmd_ocr_available>},
    {"recognize_text", framework::CommandMode::Async, &framework::command_entry<&cmd_recognize_text>},
}};

}  // namespace nimbrel::ocr
