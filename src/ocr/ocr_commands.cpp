#include "ocr/ocr_commands.hpp"

#include <nlohmann/json.hpp>

#include "framework/command_context.hpp"
#include "i18n/system_locale.hpp"
#include "settings/settings.hpp"
#include "framework/log.hpp"
#include "ocr/ocr_languages.hpp"
#include "ocr/ocr_task.hpp"
#include "ocr/tesseract_recognizer.hpp"

namespace nimbrel::ocr {
namespace {

constexpr const char* kTarget = "nimbrel_lib::ocr";

// The interface language: the setting, else the desktop's, else English.
std::string interface_locale(framework::CommandContext& ctx) {
    std::string language;
    if (auto settings = ctx.app().state().try_get<app::SettingsState>()) language = settings->snapshot().language;
    if (language.empty() || language == "system") {
        language = app::i18n::system_ui_locale(*ctx.app().platform().env).value_or("en-US");
    }
    return language;
}

}  // namespace

void start_ocr(framework::App& app) {
    app.state().manage<OcrService>(std::make_shared<OcrService>(OcrService{std::make_shared<TesseractRecognizer>()}));
}

nlohmann::json cmd_ocr_available(framework::CommandContext& ctx) {
    auto service = ctx.state<OcrService>("ocr");
    const auto dir = recognition_data_dir(*ctx.app().platform().env);
    auto reply = ctx.defer();
    ctx.app().spawn_blocking([reply, service, dir] {
        bool available = false;
        try {
            available = ocr_languages_available(*service->recognizer, dir);
        } catch (const std::exception&) {
            available = false;
        }
        log::info(kTarget, std::string("[OCR] engine available: ") + (available ? "true" : "false"));
        reply.resolve(available);
    });
    return nullptr;
}

nlohmann::json cmd_recognize_text(framework::CommandContext& ctx) {
    auto data = ctx.arg<std::string>("data");
    auto service = ctx.state<OcrService>("ocr");
    const auto dir = recognition_data_dir(*ctx.app().platform().env);
    const auto locale = interface_locale(ctx);
    auto reply = ctx.defer();
    ctx.app().spawn_blocking([reply, service, dir, locale, data = std::move(data)] {
        try {
            reply.resolve(regions_json(run_ocr_task(*service->recognizer, data, dir, locale)));
        } catch (const OcrError& e) {
            reply.reject(e.what());
        } catch (const std::exception& e) {
            reply.reject(std::string("OCR task failed: ") + e.what());
        }
    });
    return nullptr;
}

}  // namespace nimbrel::ocr
