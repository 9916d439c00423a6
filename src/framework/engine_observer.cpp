#include "framework/engine_observer.hpp"

#include <fmt/format.h>

#include "framework/log.hpp"

namespace nimbrel::framework {
namespace {
constexpr const char* kObserverTarget = "nimbrel_lib::webkit_observer";
constexpr const char* kTweaksTarget = "nimbrel_lib::webkit_tweaks";
}  // namespace

void attach_engine_observer(framework::Window& window) {
    std::string label = window.label();
    auto attached = window.on_web_process_failed([label](const framework::WebProcessFailure& failure) {
        // WebKitGTK reports only the reason; the other fields stay empty.
        log::error(kObserverTarget,
                   fmt::format("[WebKitGTKObserver] window='{}' ProcessFailed kind={}({}) reason=None exit_code=None "
                               "description=None",
                               label, failure.reason_name, failure.reason_code));
    });
    if (!attached) {
        log::warn(kObserverTarget, "[WebKitGTKObserver] with_webview unavailable (not a WebKitGTK view?): " + attached.error());
        return;
    }
    log::info(kObserverTarget, fmt::format("[WebKitGTKObserver] window='{}' ProcessFailed handler registered", label));
}

void apply_engine_tweaks(framework::Window& window) {
    if (auto disabled = window.disable_page_pinch_zoom(); !disabled) {
        log::warn(kTweaksTarget, "[WebKitGTKTweaks] with_webview unavailable (not a WebKitGTK view?): " + disabled.error());
        return;
    }
    log::info(kTweaksTarget, fmt::format("[WebKitGTKTweaks] window='{}' page pinch zoom disabled", window.label()));
}

void attach_engine_observers_at_setup(framework::WindowRegistry& windows) {
    for (const char* label : kObservedAtSetup) {
        if (auto window = windows.get(label)) attach_engine_observer(*window);
    }
}

}  // namespace nimbrel::framework
