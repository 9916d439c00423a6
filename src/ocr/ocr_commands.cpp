#include "ocr/ocr_commands.hpp"

#include <chrono>
#include <functional>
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

constexpr const char* kOcrCommandsTarget = "nimbrel_lib::ocr";

// The interface language: the setting, else the desktop's, else English.
std::string interface_locale(framework::CommandContext& ctx) {
    std::string language;
    if (auto settings = ctx.app().state().try_get<settings::SettingsState>()) language = settings->snapshot().language;
    if (language.empty() || language == "system") {
        language = i18n::system_ui_locale(*ctx.app().platform().env).value_or("en-US");
    }
    return language;
}

// What the engine gets beyond the time limit to answer by itself.
constexpr std::chrono::milliseconds kWatchdogGrace{500};

// True once the asking page's window is gone (closed, or another built under its label): nobody
// waits for the answer any more. A caller without a window is never given up on.
std::function<bool()> caller_gone(framework::App& app, const std::string& label) {
    auto window = app.windows().get(label);
    if (!window) return {};
    return [weak_app = app.weak_from_this(), weak_window = std::weak_ptr<framework::Window>(window), label] {
        auto a = weak_app.lock();
        auto w = weak_window.lock();
        return !a || !w || a->windows().get(label) != w;
    };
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
        framework::log::info(kOcrCommandsTarget, std::string("[OCR] engine available: ") + (available ? "true" : "false"));
        reply.resolve(available);
    });
    return nullptr;
}

nlohmann::json cmd_recognize_text(framework::CommandContext& ctx) {
    auto data = ctx.arg<std::string>("data");
    auto service = ctx.state<OcrService>("ocr");
    const auto dir = recognition_data_dir(*ctx.app().platform().env);
    const auto locale = interface_locale(ctx);
    auto stop = recognition_stop_from_now(caller_gone(ctx.app(), ctx.window_label()));
    auto reply = ctx.defer();
    // The engine stops between words at the deadline, but its layout and paragraph steps cannot
    // be interrupted: the page gets its answer at the time limit all the same, and whatever the
    // engine still finishes afterwards is dropped.
    if (auto loop = ctx.app().platform().main_loop) {
        loop->post_delayed(std::chrono::duration_cast<std::chrono::milliseconds>(stop.limit) + kWatchdogGrace,
                           [reply, limit = stop.limit] {
                               if (reply.answered()) return;
                               framework::log::warn(kOcrCommandsTarget, "[OCR] " + recognition_timeout_text(limit) +
                                                      " (the engine ends its current step in the background)");
                               reply.reject(recognition_timeout_text(limit));
                           });
    }
    ctx.app().spawn_blocking([reply, service, dir, locale, stop = std::move(stop), data = std::move(data)] {
        try {
            reply.resolve(regions_json(run_ocr_task(*service->recognizer, data, dir, locale, stop)));
        } catch (const OcrError& e) {
            // A recognition that gave up is the one failure worth a line: its page may be gone.
            if (stop.cancelled ? stop.cancelled() : false) {
                // Its window closed: that is why it ended, even when the engine's first step ran
                // past the deadline before it could look.
                framework::log::info(kOcrCommandsTarget, std::string("[OCR] ") + std::string(kRecognitionCancelledText));
            } else if (std::chrono::steady_clock::now() >= stop.deadline) {
                framework::log::warn(kOcrCommandsTarget, std::string("[OCR] ") + e.what());
            }
            reply.reject(e.what());
        } catch (const std::exception& e) {
            reply.reject(std::string("OCR task failed: ") + e.what());
        }
    });
    return nullptr;
}

}  // namespace nimbrel::ocr
